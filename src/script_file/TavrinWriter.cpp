#include "TavrinWriter.h"
CTavrinWriter1::CTavrinWriter1() = default;
CTavrinWriter1::~CTavrinWriter1() = default;
int CTavrinWriter1::SetFileName(const char*) { return 0; }
int CTavrinWriter1::Open(TAVRIN_ENCRYPTION_TYPE, const CEncryptionKey&) { return 0; }
int CTavrinWriter1::Close() { return 0; }
int CTavrinWriter1::WriteCSV(const CTavrinColumnList&, const int*) { return 0; }
void CTavrinWriter1::SetEncodeVersion(std::string) {}
