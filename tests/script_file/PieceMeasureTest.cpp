// Measuring runs of BLOB data lines ahead of the reading: every piece of a
// run comes back once, in order, however its windows cut it.
#include <gtest/gtest.h>

#include <string>

#include "File.h"
#include "PieceMeasure.h"
#include "ScriptTestSupport.h"

namespace {

using TavrinFormat::CMeasuredPiece;
using TavrinFormat::CPieceRun;

// Takes the pieces from the file's position on: how many, and where the
// line after them starts.
struct CTaken {
    size_t pieces = 0;
    uint64_t sizes = 0;
    uint64_t end = 0;
};

CTaken TakeAll(tavrin::CReadFile& file, CPieceRun& run) {
    CTaken taken;
    while (const CMeasuredPiece* piece = run.At(file)) {
        ++taken.pieces;
        taken.sizes += piece->size;
        file.Skip(piece->length);
    }
    taken.end = file.GetPosition();
    return taken;
}

// Runs of millions of short pieces fill a window's count of pieces before
// its bytes end, and runs of long ones cross every window's end: each run is taken
// whole, up to the first line that is no piece, and again after it.
TEST(PieceMeasure, EveryPieceOfALongRunOnce) {
    const struct {
        const char* name;
        std::string line;
        size_t count;
        uint32_t size;
    } runs[] = {
        {"empty pieces", "BLOBData,\n", 2000000, 0},
        {"long pieces", "BLOBData," + std::string(40000, 'Q') + "QUI=\r\n", 800, 30002},
    };
    for (const auto& each : runs) {
        SCOPED_TRACE(each.name);
        CTempDir dir;
        const std::string head = "BLOB,data\r\n";
        std::string bytes = head;
        bytes.reserve(head.size() + each.line.size() * (each.count + 1000) + 32);
        for (size_t i = 0; i < each.count; ++i) bytes += each.line;
        const uint64_t firstEnd = bytes.size();
        bytes += "/BLOB\r\n";
        const uint64_t secondStart = bytes.size();
        const size_t secondCount = 1000;
        for (size_t i = 0; i < secondCount; ++i) bytes += each.line;
        const uint64_t secondEnd = bytes.size();
        bytes += "BLOBData,QQ=\r\n";
        const std::string path = dir.File("run.scr");
        WriteFileBytes(path, bytes);

        tavrin::CReadFile file;
        ASSERT_TRUE(file.Open(path));
        ASSERT_TRUE(file.ReadsAhead());
        CPieceRun run;
        file.Seek(head.size());
        CTaken taken = TakeAll(file, run);
        EXPECT_EQ(taken.pieces, each.count);
        EXPECT_EQ(taken.sizes, uint64_t{each.size} * each.count);
        EXPECT_EQ(taken.end, firstEnd);
        file.Seek(secondStart);
        taken = TakeAll(file, run);
        EXPECT_EQ(taken.pieces, secondCount);
        EXPECT_EQ(taken.end, secondEnd);
        // Back into the first run: measured again from there.
        file.Seek(firstEnd - 3 * each.line.size());
        taken = TakeAll(file, run);
        EXPECT_EQ(taken.pieces, 3u);
        EXPECT_EQ(taken.end, firstEnd);
    }
}

}  // namespace
