// The code page of text files saved without UTF-8 on POSIX systems: such a
// file most likely comes from a Windows machine of the register's country,
// and Windows-1251 is the code page the program already speaks.
#include "CodePage.h"

namespace codepage {

TextCodePage SystemAnsiCodePage() { return Windows1251(); }

}  // namespace codepage
