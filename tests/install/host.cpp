// A host program built against an installed copy of the library, the way a
// user builds one: it includes only the umbrella header, with a C++ standard
// of its own and names of its own. Exits non-zero and names the first
// mismatch.
#include <tavrinscript/TavrinScript.h>

// The host's own Codec.h, found on its own include path after the package's.
#include <Codec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifndef HOST_OWN_CODEC_H
#error "the package's include path shadowed the host's own Codec.h"
#endif
// The host asks for C++23; the package must not turn it into C++20.
static_assert(__cplusplus > 202002L, "the host's C++ standard was changed by the package's flags");

// Names of the host's own that the library's helper names must leave free.
typedef long HRESULT;
typedef unsigned long ULONG;
enum HostResult { HOST_OK = 0, E_FAIL = 7 };
struct GUID {
    char text[39];
};
typedef GUID IID;
inline bool IsEqualIID(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
template <class T>
struct CArray {
    T items[4];
};
struct CErrorRecord {
    int code;
};
class CFileException {};
inline int TrimmedLength(int n) { return n; }
inline int kCipherTagSize() { return 0; }
class CReadFile;
struct CReadFile {
    int handle;
};

namespace {

int g_failures = 0;

// A failed check is printed and counted but does not stop the run; main turns the count into the
// exit status. Code that depends on a check must therefore test the condition itself, as CheckKind
// does.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "host: %s\n", what);
        ++g_failures;
    }
}

// T is the class the kind should produce. The same name labels all three checks: creation, class,
// and a single reference that the first Release brings to zero.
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
    const tavrin::CErrorRecord& record = writer->GetErrorRecord();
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
    // With null buffers the call serves only to learn the output size for this plain length. That
    // size is then used to allocate the sealed buffer.
    KeyEncrypt(nullptr, static_cast<uint32_t>(plain.size()), CEncryptionKey(), CInitialVector(), nullptr,
               size);
    std::vector<unsigned char> sealed(size);
    uint32_t written = 0;
    Check(KeyEncrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                     static_cast<uint32_t>(plain.size()), key, vector, sealed.data(), written) != 0,
          "encrypt");
    std::vector<unsigned char> opened(sealed.size() + 17);
    uint32_t length = 0;
    // Decrypts with the copied vector, so the copy is tested in use as well. The buffer is larger
    // than the result, and only the first length bytes are compared.
    Check(KeyDecrypt(sealed.data(), size, key, copy, opened.data(), length) != 0 &&
              std::string(opened.begin(), opened.begin() + length) == plain,
          "decrypt");
    // One flipped bit in the first sealed byte must make decryption return 0, with key and vector
    // unchanged.
    sealed[0] ^= 1;
    Check(KeyDecrypt(sealed.data(), size, key, copy, opened.data(), length) == 0, "damage refused");
}

void CheckTextServices() {
    // The length is given because the data holds a NUL, at which a plain literal would end. The
    // bytes 61 00 62 encode to YQBi, and the lone FF left over becomes /w followed by two padding
    // signs.
    const std::string data("a\0b\xFF", 4);
    const std::string text = Base64Encode(data.data(), static_cast<int>(data.size()));
    Check(text == "YQBi/w==", "base64 encode");
    Check(Base64Decode(text) == data, "base64 decode");
    Check(TrimString("line\r", TRIM_MODE_LINE_END) == "line", "trim");

    CCodec codec;
    std::string coded = data;
    codec.EncodeString(&coded);
    Check(coded.size() == data.size() && coded != data, "codec encode");
    // A fresh codec decodes, so the result cannot depend on state left in the one that encoded.
    CCodec().DecodeString(&coded);
    Check(coded == data, "codec decode");
    // Tries all 256 byte values and stops at the first that does not come back, so a broken codec
    // prints one line here.
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<unsigned char>(value);
        if (CCodec().DecodeByte(codec.EncodeByte(byte)) != byte) return Check(false, "codec byte");
    }
}

// A host's own stream, as TavrinWriteBLOB takes one: the contract's types are
// reached through tavrin::, the result codes and interface ids as they are.
class CHostStream final : public ISequentialStream {
public:
    explicit CHostStream(std::string bytes) : m_bytes(std::move(bytes)) {}
    tavrin::HRESULT QueryInterface(const tavrin::IID& iid, void** object) override {
        *object = nullptr;
        if (!tavrin::IsEqualIID(iid, IID_IUnknown) && !tavrin::IsEqualIID(iid, IID_ISequentialStream)) {
            return E_NOINTERFACE;
        }
        *object = this;
        AddRef();
        return S_OK;
    }
    tavrin::ULONG AddRef() override { return ++m_count; }
    tavrin::ULONG Release() override { return --m_count; }  // lives on the host's stack
    tavrin::HRESULT Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) override {
        const size_t n = std::min<size_t>(count, m_bytes.size() - m_at);
        std::memcpy(buffer, m_bytes.data() + m_at, n);
        m_at += n;
        if (read) *read = static_cast<tavrin::ULONG>(n);
        return S_OK;
    }
    tavrin::HRESULT Write(const void*, tavrin::ULONG, tavrin::ULONG*) override { return tavrin::E_FAIL; }

private:
    std::string m_bytes;
    size_t m_at = 0;
    tavrin::ULONG m_count = 1;
};

// Writes an AES script of rows with a BLOB each into path; true on success.
bool WriteRows(const std::string& path, const CEncryptionKey& key, int rows, const std::string& blob) {
    CTavrinWriter1 writer;
    writer.SetFileName(path.c_str());
    if (!writer.Open(TAVRIN_ENCRYPTION_AES_3, key)) return false;
    auto line = [&writer](std::vector<std::string> values) {
        CTavrinColumnList columns;
        for (const std::string& value : values) {
            TavrinColumnAdd(columns, 0, value.data(), static_cast<uint32_t>(value.size()));
        }
        const int written = writer.WriteCSV(columns);
        TavrinColumnRemoveAll(columns);
        return written == 1;
    };
    bool ok = line({"Command", "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, image BLOB)"}) &&
              line({"Section", "s"}) && line({"InsertTable", "t"}) && line({"ColumnName", "id", "name", "image"});
    for (int row = 1; ok && row <= rows; ++row) {
        CHostStream stream(blob + std::to_string(row));
        ok = line({"ColumnDataBlock", std::to_string(row), "row " + std::to_string(row), ""}) &&
             TavrinWriteBLOB(writer, "image", &stream, blob.size() + std::to_string(row).size()) &&
             line({"/ColumnDataBlock"});
    }
    ok = ok && line({"/InsertTable"}) && line({"/Section"});
    writer.Close();
    return ok;
}

// Runs the script at path into a fresh SQLite file; the rows stored, or -1.
long long RunRows(const std::string& script, const std::string& database, const CEncryptionKey& key) {
    std::remove(database.c_str());
    CTavrinOperator1 op;
    if (!op.Initialize("sqlite", database.c_str(), "", "") || !op.SetFileName(script.c_str()) ||
        !op.SetEncryptionType(TAVRIN_ENCRYPTION_AES_3, key) || !op.PrepareExecute(nullptr)) {
        return -1;
    }
    while (!op.IsEOS()) {
        if (!op.ExecuteSection(0)) return -1;
    }
    return static_cast<long long>(op.GetRunCounters().rowsStored);
}

// Two operators on two threads, each with its own reader, writer, cipher and
// database, run side by side as they run alone.
void CheckTwoThreads(const std::string& directory) {
    unsigned char material[32];
    for (int i = 0; i < 32; ++i) material[i] = static_cast<unsigned char>(100 + i);
    const CEncryptionKey key(material, sizeof(material));
    const std::string blob(70000, 'b');  // over the size a row binds directly
    long long stored[2] = {0, 0};
    auto work = [&](int which) {
        const std::string base = directory + "/thread" + std::to_string(which);
        for (int round = 0; round < 3 && stored[which] >= 0; ++round) {
            stored[which] = WriteRows(base + ".script", key, 200, blob)
                                ? RunRows(base + ".script", base + ".db", key)
                                : -1;
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    Check(stored[0] == 200 && stored[1] == 200, "two operators on two threads");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: host WORK-DIRECTORY\n");
        return 2;
    }
    CheckFactory();
    CheckErrorRecord();
    CheckCipher();
    CheckTextServices();
    CheckTwoThreads(argv[1]);
    if (g_failures == 0) std::printf("host: all checks passed\n");
    return g_failures == 0 ? 0 : 1;
}
