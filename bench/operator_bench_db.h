// A database double for the operator benchmarks: every session hands out
// the one rowset it was given, and the rowset accepts every value and does
// nothing with it, so a run measures the library alone.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <tavrinscript/Cipher.h>
#include <tavrinscript/DbAccess.h>
#include <tavrinscript/TavrinOperator.h>

// Columns id, name, note and the long column data.
class CBenchRowset : public CDbRowset1 {
public:
    int GetColumnCount(uint32_t& count) override {
        count = 4;
        return 1;
    }
    int GetColumnNameAt(uint32_t index, std::string& name) override {
        static const char* const kNames[] = {"id", "name", "note", "data"};
        name = kNames[index];
        return 1;
    }
    int GetColumnOrdinal(const char*, uint32_t&) override { return 0; }
    int IsLongColumn(const char* column, int& isLong) override {
        isLong = std::strcmp(column, "data") == 0;
        return 1;
    }
    int SetColumnValue(const char*, const char*, int) override { return 1; }
    int SetColumnValueAt(uint32_t, const char*, int) override { return 1; }
    int SetLongColumn(const char*, ISequentialStream* stream, uint32_t, int) override {
        if (stream) stream->Release();
        return 1;
    }
    int PrepareNewRow() override { return 1; }
    int CommitRow() override {
        ++rowsCommitted;
        return 1;
    }
    int Finish() override { return 1; }

    uint64_t rowsCommitted = 0;
};

class CBenchCommand : public CDbCommand1 {
public:
    explicit CBenchCommand(CDbRowset1* rowset) : m_rowset(rowset) {}
    int Execute(const char*, int) override { return 1; }
    int OpenRowset(CDbRowset1** rowset, const char*, int, int) override {
        m_rowset->AddRef();
        *rowset = m_rowset;
        return 1;
    }

private:
    CDbRowset1* m_rowset;
};

class CBenchSession : public CDbSession1 {
public:
    explicit CBenchSession(CDbRowset1* rowset) : m_rowset(rowset) {}
    int CreateCommand(CDbCommand1** command) override {
        *command = new CBenchCommand(m_rowset);
        return 1;
    }
    std::string GetLastError() const override { return std::string(); }
    int GetTableNames(std::vector<std::string>&) override { return 0; }
    int OpenCursor(const char*, CDbCursor1**) override { return 0; }

private:
    CDbRowset1* m_rowset;
};

// The benchmarks' key for the cipher form; the other forms take none.
inline CEncryptionKey BenchKeyFor(TAVRIN_ENCRYPTION_TYPE type) {
    static const unsigned char material[32] = {1, 2, 3, 4, 5, 6, 7, 8};
    return type == TAVRIN_ENCRYPTION_AES_2 ? CEncryptionKey(material, sizeof material)
                                           : CEncryptionKey();
}

// Runs the script at path, stored in record form type, section by section
// into rowset. Returns true on success; otherwise message := why.
inline bool RunBenchScript(const std::string& path, TAVRIN_ENCRYPTION_TYPE type,
                           CDbRowset1* rowset, std::string& message) {
    CBenchSession* session = new CBenchSession(rowset);
    CTavrinOperator1* op = new CTavrinOperator1();
    op->Initialize(session);
    op->SetEncryptionType(type == TAVRIN_ENCRYPTION_AES_2 ? type : TAVRIN_ENCRYPTION_NONE,
                          BenchKeyFor(type));
    op->SetFileName(path.c_str());
    bool ok = op->PrepareExecute(nullptr) == 1;
    while (ok && !op->IsEOS()) ok = op->ExecuteSection(0) == 1;
    if (!ok) message = op->GetErrorRecord().message;
    op->Release();
    session->Release();
    return ok;
}
