#include "OperatorTestSupport.h"

#include <atomic>
#include <unistd.h>

#include <tavrinscript/TavrinWriter.h>

CScratchDir::CScratchDir() {
    static std::atomic<int> counter{0};
    // The process id separates test processes that run at once, and the counter separates
    // directories within one process. A directory left by an earlier process with the same id is
    // cleared before use.
    m_path = std::filesystem::temp_directory_path() /
             ("tavrin_operator_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

CScratchDir::~CScratchDir() {
    // With an error code, a failed removal does not throw, which would end the program from a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string CScratchDir::Write(const std::string& name, const std::string& bytes) const {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

std::string PlainScript(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

std::string ExecuteFailed(const std::string& keyword) {
    std::string message = TavrinMessage::kExecuteFailedFormat;
    return message.replace(message.find("%s"), 2, keyword);
}

int WriteLine(CTavrinWriter1& writer, const std::vector<std::string>& columns,
              const int* plainLine) {
    CTavrinColumnList list;
    for (const std::string& column : columns) {
        const bool isNull = column == kNullColumn;
        TavrinColumnAdd(list, isNull ? 1 : 0, column.data(), static_cast<uint32_t>(column.size()));
    }
    const int result = writer.WriteCSV(list, plainLine);
    TavrinColumnRemoveAll(list);
    return result;
}
