/*
 * Commands add to their session's statement count and leave their error text in it, so the session
 * answers for both.
 */
#include "DrySession.h"

namespace {

constexpr char kNoDatabase[] = "a dry run reaches no database";

}  // namespace

class CDryCommand final : public CDbCommand1 {
public:
    // The reference, given back in the destructor, keeps the session alive for as long as a
    // command may write to it.
    explicit CDryCommand(CDrySession& session) : m_session(session) { m_session.AddRef(); }

    int Execute(const char*, int) override {
        ++m_session.m_statements;
        return 1;
    }
    int OpenRowset(CDbRowset1**, const char*, int, int) override {
        m_session.m_lastError = kNoDatabase;
        return 0;
    }

private:
    ~CDryCommand() override { m_session.Release(); }

    CDrySession& m_session;
};

int CDrySession::CreateCommand(CDbCommand1** command) {
    *command = new CDryCommand(*this);
    return 1;
}

int CDrySession::GetTableNames(std::vector<std::string>& names) {
    names.clear();
    return 1;
}

int CDrySession::OpenCursor(const char*, CDbCursor1**) {
    m_lastError = kNoDatabase;
    return 0;
}
