# The emulator's manual page as plain ASCII text with CR LF line ends, for
# the Windows zip, whose users have no man(1).
# cmake -DGROFF=... -DPAGE=regemu.1 -DOUT=regemu.txt -P ManualText.cmake
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u ${PAGE}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE status
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "groff could not format ${PAGE}: ${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
