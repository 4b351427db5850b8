// The default of the structure extension: a provider without it fails it
// with GetLastError empty.
#include <tavrinscript/DbAccess.h>

int CDbSession1::GetStructure(const std::vector<std::string>&, CDbStructure&) { return 0; }
