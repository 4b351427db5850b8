#include "ScriptScanner.h"

#include <sys/stat.h>

#include "ToolText.h"

namespace {

constexpr char kEndOfFileDetail[] = "ECS010";

const struct {
    const char* name;
    TAVRIN_ENCRYPTION_TYPE type;
} kForms[] = {
    {"plain", TAVRIN_ENCRYPTION_NONE},
    {"codec", TAVRIN_ENCRYPTION_CODEC},
    {"aes2", TAVRIN_ENCRYPTION_AES_2},
    {"aes3", TAVRIN_ENCRYPTION_AES_3},
};

}  // namespace

std::string_view CScriptLine::Text(int index) const {
    if (index < 0 || index >= Count() || IsNull(index)) return {};
    return std::string_view(m_columns[index].data, m_columns[index].length);
}

CScriptScanner::CScriptScanner() {
    CComponentBase* object = nullptr;
    TavrinCreateInstance(CIDDBSCRIPT_READER, &object);
    m_reader = static_cast<CTavrinReader1*>(object);
}

CScriptScanner::~CScriptScanner() {
    m_reader->Close();
    m_reader->Release();
}

bool CScriptScanner::Open(const std::string& path, TAVRIN_ENCRYPTION_TYPE type,
                          const CEncryptionKey& key, std::string& error) {
    m_path = path;
    m_type = type;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) m_fileSize = static_cast<uint64_t>(status.st_size);
    m_reader->SetFileName(path.c_str());
    if (!m_reader->SetEncryptionType(type, key) || !m_reader->Open()) {
        const std::string why = DescribeRecord(m_reader->GetErrorRecord());
        error = Format(ToolText::kCannotOpenScript, {DisplayText(path)});
        if (!why.empty()) error += ": " + why;
        return false;
    }
    return true;
}

const char* CScriptScanner::GetUnitName() const {
    return m_type == TAVRIN_ENCRYPTION_NONE ? "line" : "record";
}

std::string CScriptScanner::Locate(const CScriptLine& line) const {
    return DisplayText(m_path) + " " + line.unit + " " + std::to_string(line.number) + " (byte " +
           std::to_string(line.position) + ")";
}

CScriptScanner::EResult CScriptScanner::Next(CScriptLine& line) {
    uint32_t position = 0;
    // Every earlier read succeeded, so the reader's record holds only what
    // this read reports (nothing, for a record that fails without a message).
    if (!m_reader->ReadCSV(line.m_columns, position)) {
        const CErrorRecord& record = m_reader->GetErrorRecord();
        if (record.detail == kEndOfFileDetail) return EResult::kEnd;
        const std::string why = DescribeRecord(record);
        m_error = Format(ToolText::kRecordUnreadable,
                         {DisplayText(m_path), GetUnitName(), std::to_string(m_lines + 1),
                          std::to_string(position),
                          why.empty() ? std::string(ToolText::kRecordCutShort) : ": " + why});
        return EResult::kError;
    }
    line.position = position;
    line.number = ++m_lines;
    line.unit = GetUnitName();
    const std::string_view keyword = line.Keyword();
    if (keyword == "Encode" && !line.IsNull(0)) {
        m_type = TAVRIN_ENCRYPTION_CODEC;
        m_reader->SetEncryptionType(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey());
    } else if (keyword == "EncodeMode" && line.Count() == 2) {
        m_reader->SetDecodeVersion(std::string(line.Text(1)));
    }
    return EResult::kLine;
}

bool ParseFormName(const std::string& name, TAVRIN_ENCRYPTION_TYPE& type) {
    for (const auto& form : kForms) {
        if (name == form.name) {
            type = form.type;
            return true;
        }
    }
    return false;
}

const char* FormName(TAVRIN_ENCRYPTION_TYPE type) {
    for (const auto& form : kForms) {
        if (type == form.type) return form.name;
    }
    return "plain";
}
