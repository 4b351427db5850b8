#include "DbTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

CTempDir::CTempDir() {
    // mkdtemp overwrites the six X in place, so the pattern must be a writable string; afterwards
    // it holds the real directory name.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-db-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    m_path = pattern;
}

CTempDir::~CTempDir() {
    // The error_code overload keeps a file system error from becoming an exception, which would
    // end the process when thrown out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

CConnection Connect(const char* provider, const std::string& source) {
    CConnection connection;
    CDbDataSource1* dataSource = nullptr;
    EXPECT_EQ(DbCreateInstance(DB_KIND_DATA_SOURCE, &dataSource), 1);
    connection.dataSource.Reset(dataSource);
    if (!dataSource) return connection;
    EXPECT_EQ(dataSource->Connect(provider, source.c_str(), "", ""), 1)
        << dataSource->GetErrorRecord().message;
    CDbSession1* session = nullptr;
    if (dataSource->CreateSession(&session)) connection.session.Reset(session);
    return connection;
}

int Execute(CDbSession1* session, const std::string& sql) {
    CDbCommand1* raw = nullptr;
    if (!session->CreateCommand(&raw)) return 0;
    CTavrinRef<CDbCommand1> command(raw);
    return command->Execute(sql.c_str(), 0);
}

std::vector<CRow> ReadTable(CDbSession1* session, const std::string& table,
                            uint32_t pieceBytes) {
    std::vector<CRow> rows;
    CDbCursor1* raw = nullptr;
    if (!session->OpenCursor(table.c_str(), &raw)) {
        ADD_FAILURE() << "OpenCursor(" << table << "): " << session->GetLastError();
        return rows;
    }
    CTavrinRef<CDbCursor1> cursor(raw);
    uint32_t count = 0;
    EXPECT_EQ(cursor->GetColumnCount(count), 1);
    std::vector<char> piece(pieceBytes);
    int hasRow = 0;
    while (cursor->Next(hasRow) && hasRow) {
        CRow row;
        // The whole row at once gives what the calls per value give.
        const CDbRowValue* views = nullptr;
        const CDbValueKind* kinds = nullptr;
        EXPECT_EQ(cursor->GetRowValues(views, kinds), 1) << session->GetLastError();
        for (uint32_t i = 0; i < count; ++i) {
            int isLong = 0;
            EXPECT_EQ(cursor->IsLongColumnAt(i, isLong), 1);
            int kind = 0;
            int kept = 0;
            EXPECT_EQ(cursor->GetValueKindAt(i, kind, kept), 1);
            if (views && kinds) EXPECT_TRUE(kinds[i].kind == kind && kinds[i].kept == kept) << "column " << i;
            if (views && !kinds) EXPECT_TRUE(kind == DB_VALUE_AS_COLUMN && kept == 1) << "column " << i;
            if (!isLong) {
                std::string value;
                int nullFlag = 0;
                EXPECT_EQ(cursor->GetValueAt(i, value, nullFlag), 1) << session->GetLastError();
                row.push_back(nullFlag ? CValue() : CValue(value));
                if (views) {
                    const CDbRowValue& view = views[i];
                    EXPECT_EQ(view.nullFlag != 0, nullFlag != 0) << "column " << i;
                    if (!nullFlag && view.data) {
                        EXPECT_EQ(std::string(view.data, view.length), value) << "column " << i;
                        EXPECT_EQ(view.data[view.length], '\0') << "column " << i;
                    }
                }
                continue;
            }
            ISequentialStream* stream = nullptr;
            uint64_t size = 0;
            EXPECT_EQ(cursor->OpenLongValueAt(i, &stream, size), 1) << session->GetLastError();
            if (!stream) {
                row.push_back(CValue());
                continue;
            }
            std::string bytes;
            tavrin::ULONG read = 0;
            while (stream->Read(piece.data(), pieceBytes, &read) == S_OK && read > 0)
                bytes.append(piece.data(), read);
            stream->Release();
            EXPECT_EQ(bytes.size(), size);
            row.push_back(bytes);
        }
        rows.push_back(std::move(row));
    }
    EXPECT_EQ(hasRow, 0) << session->GetLastError();
    return rows;
}

std::string Sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

std::string TestBytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, so the byte is taken from bit
        // 16 upwards.
        bytes[i] = static_cast<char>((state >> 16) ^ i);
    }
    return bytes;
}

tavrin::HRESULT CCountingStream::QueryInterface(const tavrin::IID& iid, void** object) {
    *object = nullptr;
    if (!tavrin::IsEqualIID(iid, IID_IUnknown) && !tavrin::IsEqualIID(iid, IID_ISequentialStream))
        return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
}

tavrin::HRESULT CCountingStream::Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) {
    requests.push_back(count);
    if (delivered >= m_failAfter) {
        if (read) *read = 0;
        return m_failResult;
    }
    size_t n = std::min<size_t>(count, m_bytes.size() - delivered);
    n = std::min(n, m_failAfter - delivered);
    std::memcpy(buffer, m_bytes.data() + delivered, n);
    delivered += n;
    if (read) *read = static_cast<tavrin::ULONG>(n);
    return S_OK;
}
