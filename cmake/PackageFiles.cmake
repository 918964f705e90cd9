# Writes the text files the packages carry, at build time:
#   EOL=LF    OUT_DIR/memxfr.ini.example
#   EOL=CRLF  OUT_DIR/memxfr.ini, README.txt, LICENSE.txt, CHANGELOG.txt,
#             demo.cmd (Windows line ends, for Notepad, and for cmd, which
#             can lose its place in a batch file of LF lines); README.txt is the Windows
#             user's README (docs/user/README-windows.txt), not the
#             developers' README.md
# The example settings file is the README's first ```ini block, so the two
# cannot drift apart.
# cmake -DSOURCE_DIR=... -DOUT_DIR=... -DEOL=LF|CRLF -P PackageFiles.cmake
file(READ "${SOURCE_DIR}/README.md" readme)
string(FIND "${readme}" "\n```ini\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no ```ini block for the example settings file")
endif()
math(EXPR start "${start} + 8")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "\n```" end)
if(end EQUAL -1)
  message(FATAL_ERROR "README.md: the ```ini block is not closed")
endif()
math(EXPR end "${end} + 1")
string(SUBSTRING "${rest}" 0 ${end} ini)

# Writes only when the text changes, so that an unchanged README rebuilds
# nothing that depends on the file.
function(write_text name text)
  set(old "")
  if(EXISTS "${OUT_DIR}/${name}")
    file(READ "${OUT_DIR}/${name}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${OUT_DIR}/${name}" "${text}")
  endif()
endfunction()

function(crlf out name)
  file(READ "${SOURCE_DIR}/${name}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(EOL STREQUAL "LF")
  write_text(memxfr.ini.example "${ini}")
elseif(EOL STREQUAL "CRLF")
  string(REPLACE "\n" "\r\n" ini "${ini}")
  write_text(memxfr.ini "${ini}")
  foreach(pair docs/user/README-windows.txt:README.txt LICENSE:LICENSE.txt CHANGELOG.md:CHANGELOG.txt
               scripts/demo.cmd:demo.cmd)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    crlf(text ${from})
    write_text(${to} "${text}")
  endforeach()
else()
  message(FATAL_ERROR "EOL must be LF or CRLF")
endif()
