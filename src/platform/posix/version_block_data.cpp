// The executable's version block: a dedicated ELF section that readers of the
// file on disk look up by name. Layout: the magic text, then name and value
// pairs, each NUL-terminated, ended by an empty name.
__attribute__((section(".kldversion"), used)) static const char kVersionBlock[] =
    "KLDVERSION1\0"
    "FileVersion\0" KLD_PROJECT_VERSION "\0"
    "ProductName\0KLDUploader\0"
    "\0";
