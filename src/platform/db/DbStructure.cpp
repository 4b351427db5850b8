// The defaults of the structure extensions: a provider without it fails it
// with GetLastError empty.
#include <tavrinscript/DbAccess.h>

int CDbSession1::GetStructure(const std::vector<std::string>&, CDbStructure&) { return 0; }

int CDbSession1::GetValueSummary(const std::string&, const std::vector<std::string>&,
                                 std::vector<CDbValueSummary>&) {
    return 0;
}
