#include <gtest/gtest.h>

#include <string>

#include <tavrinscript/ComponentBase.h>
#include "TavrinMessages.h"
#include "TavrinReport.h"

namespace {

// A component whose operations fail or succeed on request, reporting the way
// the library's classes do.
class CProbe : public CComponentBase {
public:
    // The flag is written from the destructor, so it must outlive the probe.
    explicit CProbe(bool* destroyed) : m_destroyed(destroyed) {}
    ~CProbe() override { *m_destroyed = true; }

    // The report in Fail stands two lines below this one, and the test expects that line number in
    // the record. Adding or removing a line between them breaks the check.
    static constexpr long kFailLine = __LINE__ + 2;
    int Fail(const char* message, const char* detail) {
        TAVRIN_REPORT(TavrinMessage::kUnitReader, message, detail);
        return 0;
    }
    int Succeed() { return 1; }
    void Clear() { ClearErrorRecord(); }

private:
    bool* m_destroyed;
};

TEST(ErrorRecord, KeepsTheLatestFailureThroughLaterSuccesses) {
    bool destroyed = false;
    CProbe* probe = new CProbe(&destroyed);
    const struct {
        const char* message;
        const char* detail;
    } reports[] = {
        {TavrinMessage::kEndOfFile, TavrinMessage::kDetailEndOfFile},
        {TavrinMessage::kNotOpen, nullptr},  // no detail after one with a detail
        {TavrinMessage::kDecryptFailed, TavrinMessage::kDetailDecrypt},
        {"", ""},  // an empty detail is still a detail
    };
    for (const auto& r : reports) {
        EXPECT_EQ(probe->Fail(r.message, r.detail), 0);
        EXPECT_EQ(probe->Succeed(), 1);
        const tavrin::CErrorRecord& record = probe->GetErrorRecord();
        EXPECT_EQ(record.module, "TavrinScript");
        EXPECT_EQ(record.source, "TavrinReader");
        EXPECT_EQ(record.line, CProbe::kFailLine);
        EXPECT_EQ(record.message, r.message);
        EXPECT_EQ(record.hasDetail, r.detail != nullptr);
        EXPECT_EQ(record.detail, r.detail ? r.detail : "");
    }
    probe->Clear();
    EXPECT_TRUE(probe->GetErrorRecord().message.empty());
    EXPECT_FALSE(probe->GetErrorRecord().hasDetail);
    EXPECT_EQ(probe->GetErrorRecord().line, 0);

    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_TRUE(destroyed) << "the last Release must run the derived destructor";
}

TEST(ErrorRecord, ReferenceCountsFromOne) {
    bool destroyed = false;
    // Held by its base type, so the destructor flag also shows that Release destroys the derived
    // object.
    CComponentBase* probe = new CProbe(&destroyed);
    EXPECT_EQ(probe->AddRef(), 2u);
    EXPECT_EQ(probe->AddRef(), 3u);
    EXPECT_EQ(probe->Release(), 2u);
    EXPECT_EQ(probe->Release(), 1u);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

}  // namespace
