// The dump command's use of a target plan: which engines, what is printed
// about what cannot be translated, and BLOB blocks of values in memory.
#include <algorithm>
#include <cstring>

#include "Commands.h"
#include "DbUrl.h"
#include "ScriptOutput.h"
#include "TargetSchema.h"
#include "ToolText.h"

namespace {

// A read-only stream over bytes that outlive it; it lives on the caller's
// stack, so its references are not counted.
class CBytesStream final : public ISequentialStream {
public:
    explicit CBytesStream(const std::string& bytes) : m_bytes(bytes) {}

    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_ISequentialStream)) return E_NOINTERFACE;
        *object = static_cast<ISequentialStream*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
        if (!buffer) return E_INVALIDARG;
        const size_t n = std::min<size_t>(count, m_bytes.size() - m_offset);
        std::memcpy(buffer, m_bytes.data() + m_offset, n);
        m_offset += n;
        if (read) *read = static_cast<ULONG>(n);
        return S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return S_OK; }

private:
    const std::string& m_bytes;
    size_t m_offset = 0;
};

constexpr char kUntranslatable[] = "{} cannot take {}";
constexpr char kUntranslatableHint[] =
    "nothing was written; give --skip-untranslatable to leave {} out (each is then listed)";
constexpr char kLeftOut[] = "left out for {}: {}";
constexpr char kTypeNote[] = "for {}: {}";

}  // namespace

bool DumpTranslates(const CDumpOptions& options, CTargetRequest& request) {
    request = CTargetRequest();
    request.source = LocalDatabaseFile(options.db).empty() ? EEngine::kPostgresql : EEngine::kSqlite;
    if (options.target.empty() || !ParseEngine(options.target, request.target)) return false;
    request.tables = options.tables;
    request.dataOnly = options.dataOnly;
    request.clean = options.clean;
    return request.target != request.source;
}

int PlanTargetDump(CDbSession1& session, const CDumpOptions& options, const CTargetRequest& request,
                   CTargetPlan& plan) {
    std::string error;
    if (!BuildTargetPlan(session, request, plan, error)) {
        PrintError(Format(ToolText::kSchemaFailed, {DisplayText(error)}));
        return kExitFailed;
    }
    const char* target = EngineName(request.target);
    if (!plan.untranslatable.empty() && !options.skipUntranslatable) {
        for (const std::string& what : plan.untranslatable)
            PrintError(Format(kUntranslatable, {target, DisplayText(what)}));
        PrintError(Format(kUntranslatableHint,
                          {plan.untranslatable.size() == 1 ? std::string("it") : std::string("them")}));
        return kExitFailed;
    }
    const std::string where = options.output == "-" ? std::string("dump") : DisplayText(options.output);
    for (const std::string& note : plan.notes) PrintWarning(where, Format(kTypeNote, {target, DisplayText(note)}));
    for (const std::string& what : plan.untranslatable)
        PrintWarning(where, Format(kLeftOut, {target, DisplayText(what)}));
    return kExitOk;
}

std::vector<std::string> TargetComments(const CTargetPlan& plan) {
    std::vector<std::string> lines;
    for (const std::string& note : plan.notes) lines.push_back("type chosen by the values: " + note);
    for (const std::string& what : plan.untranslatable) lines.push_back("left out: " + what);
    return lines;
}

int WriteBlobBytes(CTavrinWriter1& writer, const char* column, const std::string& bytes) {
    CBytesStream stream(bytes);
    return WriteBlobValue(writer, column, &stream, bytes.size(), false);
}
