// A host that defines a function of its own with the name and signature of
// one of the library's: the library's calls to itself must still reach the
// library's own, so the writer writes real Base64.
#include <tavrinscript/TavrinScript.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

// The host's own, unrelated function. It is exported from the program (the
// build links it with -rdynamic), so the dynamic linker offers it to every
// library that asks for the name.
std::string Base64Encode(const void*, int) { return "HOSTS0WN"; }

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string path = std::string(argv[1]) + "/interpose.script";
    CTavrinWriter1 writer;
    writer.SetFileName(path.c_str());
    if (!writer.Open(TAVRIN_ENCRYPTION_NONE, CEncryptionKey())) return 1;
    CTavrinColumnList columns;
    TavrinColumnAdd(columns, 0, "BLOBData", 8);
    TavrinColumnAdd(columns, 0, "abc", 3);
    const int written = writer.WriteCSV(columns);
    TavrinColumnRemoveAll(columns);
    writer.Close();
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (written != 1 || text != "BLOBData,YWJj\r\n") {
        std::fprintf(stderr, "interposing host: the writer wrote \"%s\"\n", text.c_str());
        return 1;
    }
    // The host's own function is still the one the host calls.
    return Base64Encode("abc", 3) == "HOSTS0WN" ? 0 : 1;
}
