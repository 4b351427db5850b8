// A host program built against an installed copy of the library, the way a
// user builds one: it includes only the umbrella header. Exits non-zero and
// names the first mismatch.
#include <tavrinscript/TavrinScript.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int g_failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "host: %s\n", what);
        ++g_failures;
    }
}

template <class T>
void CheckKind(int kind, const char* name) {
    CComponentBase* object = nullptr;
    const bool created = TavrinCreateInstance(kind, &object) == 1 && object != nullptr;
    Check(created, name);
    if (!created) return;
    Check(dynamic_cast<T*>(object) != nullptr, name);
    Check(object->Release() == 0, name);
}

void CheckFactory() {
    CheckKind<CTavrinWriter1>(CIDDBSCRIPT_WRITER, "writer kind");
    CheckKind<CTavrinReader1>(CIDDBSCRIPT_READER, "reader kind");
    CheckKind<CTavrinOperator1>(CIDDBSCRIPT_OPERATOR, "operator kind");
    CComponentBase* untouched = nullptr;
    Check(TavrinCreateInstance(0, &untouched) == 0 && untouched == nullptr, "kind 0 refused");
}

// Writing before opening fails and leaves its report in the record.
void CheckErrorRecord() {
    CComponentBase* object = nullptr;
    if (TavrinCreateInstance(CIDDBSCRIPT_WRITER, &object) != 1) return Check(false, "writer for record");
    auto* writer = dynamic_cast<CTavrinWriter1*>(object);
    CTavrinColumnList columns;
    TavrinColumnAdd(columns, 0, "Section", 7);
    Check(writer->WriteCSV(columns) == 0, "write before open fails");
    const CErrorRecord& record = writer->GetErrorRecord();
    Check(record.module == "TavrinScript", "record module");
    Check(record.source == "TavrinWriter", "record source");
    Check(record.line > 0, "record line");
    Check(!record.hasDetail, "record detail");
    Check(TavrinCp932ToUtf8(record.message) == "ファイルが開かれていません", "record message");
    TavrinColumnRemoveAll(columns);
    writer->Release();
}

void CheckCipher() {
    unsigned char material[32];
    for (int i = 0; i < 32; ++i) material[i] = static_cast<unsigned char>(i * 3);
    const CEncryptionKey original(material, sizeof(material));
    CEncryptionKey key;
    key = original;
    Check(key.HasKey() && key.GetLength() == 32, "key copy");

    CInitialVector vector;
    Check(vector.Generate() != 0, "vector generate");
    CInitialVector copy;
    copy.Copy(vector.GetBytes());
    Check(std::memcmp(copy.GetBytes(), vector.GetBytes(), CInitialVector::kSize) == 0, "vector copy");

    const std::string plain = "ColumnData,1,two,\"three\"";
    uint32_t size = 0;
    KeyEncrypt(nullptr, static_cast<uint32_t>(plain.size()), CEncryptionKey(), CInitialVector(), nullptr,
               size);
    std::vector<unsigned char> sealed(size);
    uint32_t written = 0;
    Check(KeyEncrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                     static_cast<uint32_t>(plain.size()), key, vector, sealed.data(), written) != 0,
          "encrypt");
    std::vector<unsigned char> opened(sealed.size() + 17);
    uint32_t length = 0;
    Check(KeyDecrypt(sealed.data(), size, key, copy, opened.data(), length) != 0 &&
              std::string(opened.begin(), opened.begin() + length) == plain,
          "decrypt");
    sealed[0] ^= 1;
    Check(KeyDecrypt(sealed.data(), size, key, copy, opened.data(), length) == 0, "damage refused");
}

void CheckTextServices() {
    const std::string data("a\0b\xFF", 4);
    const std::string text = Base64Encode(data.data(), static_cast<int>(data.size()));
    Check(text == "YQBi/w==", "base64 encode");
    Check(Base64Decode(text) == data, "base64 decode");
    Check(TrimString("line\r", TRIM_MODE_LINE_END) == "line", "trim");

    CCodec codec;
    std::string coded = data;
    codec.EncodeString(&coded);
    Check(coded.size() == data.size() && coded != data, "codec encode");
    CCodec().DecodeString(&coded);
    Check(coded == data, "codec decode");
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<unsigned char>(value);
        if (CCodec().DecodeByte(codec.EncodeByte(byte)) != byte) return Check(false, "codec byte");
    }
}

}  // namespace

int main() {
    CheckFactory();
    CheckErrorRecord();
    CheckCipher();
    CheckTextServices();
    if (g_failures == 0) std::printf("host: all checks passed\n");
    return g_failures == 0 ? 0 : 1;
}
