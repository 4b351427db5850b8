// Writer -> reader round trips in every record form and codec version.
#include <gtest/gtest.h>

#include <string>

#include "ScriptFormat.h"
#include "ScriptTestSupport.h"
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TavrinWriter.h>

using namespace std::string_literals;

namespace {

struct CForm {
    TAVRIN_ENCRYPTION_TYPE type;
    const char* version;
};

const CForm kForms[] = {
    {TAVRIN_ENCRYPTION_NONE, "0"},  {TAVRIN_ENCRYPTION_CODEC, "0"}, {TAVRIN_ENCRYPTION_CODEC, "1"},
    {TAVRIN_ENCRYPTION_AES_2, "0"}, {TAVRIN_ENCRYPTION_AES_3, "1"}, {static_cast<TAVRIN_ENCRYPTION_TYPE>(7), "0"},
};

CEncryptionKey KeyFor(TAVRIN_ENCRYPTION_TYPE type) {
    if (!TavrinFormat::IsCipherForm(type)) return CEncryptionKey();
    const std::string material(32, '\x5A');
    return CEncryptionKey(material.data(), material.size());
}

std::string AllHighBytes() {
    std::string bytes;
    for (int c = 0x80; c <= 0xFF; ++c) bytes.push_back(static_cast<char>(c));
    return bytes;
}

// Values every form carries unchanged (the empty value aside: it reads back
// as NULL).
const Values kValues = {
    ""s, std::nullopt, "<NULL>"s, "<"s, "<N"s, "<NU"s, "<NUL"s, "<NULL"s, "<NULL>x"s, "x<NULL>"s,
    "a,b"s, "a\"b"s, "\""s, "\"\""s, ","s, ",,"s, "\"a,b\""s, "x\"y,z\"w"s, " padded "s, "\t"s,
    AllHighBytes(), "\x82\xA0\x82\xA2"s, "BLOBData"s, "NULL"s,
};
// Values that only the length-framed forms carry: NUL, LF and CR bytes.
const Values kFramedValues = {
    "a\0b"s, "\0"s, "<NULL>\0"s, "<N\0"s, "line\nbreak"s, "\r\n"s, "ends in CR\r"s, "\r"s,
};

Values Expected(const Values& written) {
    Values expected;
    for (const Value& value : written) expected.push_back(value && value->empty() ? std::nullopt : value);
    return expected;
}

class RoundTrip : public ::testing::TestWithParam<CForm> {
protected:
    // Writes each list as one line in the parameter's form, then reads them
    // all back and checks each line and its start position.
    void Check(const std::vector<Values>& lines) {
        const CForm form = GetParam();
        const CEncryptionKey key = KeyFor(form.type);
        const std::string path = m_dir.File("round.scr");
        {
            CTavrinWriter1 writer;
            writer.SetFileName(path.c_str());
            ASSERT_EQ(writer.Open(form.type, key), 1) << writer.GetErrorRecord().message;
            writer.SetEncodeVersion(form.version);
            for (const Values& line : lines) {
                COwnedList list(line);
                ASSERT_EQ(writer.WriteCSV(list.Get()), 1) << Describe(line) << writer.GetErrorRecord().message;
            }
            ASSERT_EQ(writer.Close(), 1);
        }
        CTavrinReader1 reader;
        reader.SetFileName(path.c_str());
        ASSERT_EQ(reader.SetEncryptionType(form.type, key), 1);
        reader.SetDecodeVersion(form.version);
        ASSERT_EQ(reader.Open(), 1);
        COwnedList read;
        uint32_t start = 0;
        for (const Values& line : lines) {
            ASSERT_EQ(reader.ReadCSV(read.Get(), start), 1) << Describe(line) << reader.GetErrorRecord().message;
            EXPECT_EQ(Describe(read.ToValues()), Describe(Expected(line)));
        }
        EXPECT_EQ(reader.ReadCSV(read.Get(), start), 0);
        EXPECT_EQ(reader.GetErrorRecord().detail, "ECS010");
    }

    bool Framed() const { return TavrinFormat::RecordForm(GetParam().type) != TAVRIN_ENCRYPTION_NONE; }

    CTempDir m_dir;
};

TEST_P(RoundTrip, EachValueAloneAndAllInOneLine) {
    Values all = kValues;
    if (Framed()) all.insert(all.end(), kFramedValues.begin(), kFramedValues.end());
    std::vector<Values> lines;
    for (const Value& value : all) {
        lines.push_back({"ColumnData"s, value});
        // A lone empty value is an empty line, which the writer refuses in
        // every form; tested on its own in the writer's tests.
        if (!(value && value->empty())) lines.push_back({value});
        lines.push_back({value, "after"s});
    }
    lines.push_back(all);
    Check(lines);
}

TEST_P(RoundTrip, LongestBlobDataLineOfTheForm) {
    const size_t piece = TavrinFormat::MaxBlobPieceSize(GetParam().type);
    // Quotes are the codec form's worst case (each is doubled); every form
    // gets all 256 byte values besides.
    std::string bytes(piece, '"');
    for (size_t i = 0; i < piece; i += 7) bytes[i] = static_cast<char>(i * 31);
    Check({{"BLOBData"s, bytes}, {"blobdata"s, "\x01\x02"s}, {"BLOBData"s, std::string(piece, '"')}});
}

// Keyword reads in every form, plain and compressed, beside whole reads of
// the same file: the same start and end positions, the whole read's first
// value, the whole line once split, and the same end.
TEST_P(RoundTrip, KeywordReadsMatchWholeReads) {
    const CForm form = GetParam();
    const CEncryptionKey key = KeyFor(form.type);
    Values all = kValues;
    if (Framed()) all.insert(all.end(), kFramedValues.begin(), kFramedValues.end());
    std::vector<Values> lines;
    for (size_t i = 0; i < 3000; ++i) {
        const Value& value = all[i % all.size()];
        const Value& first = i % 4 == 0 ? value : Value(i % 4 == 1 ? "ColumnData"s : "BLOBData"s);
        if (first && first->empty()) continue;  // an empty line, which the writer refuses
        lines.push_back({first, value, std::to_string(i) + std::string(i % 300, 'v')});
    }
    for (int compressed = 0; compressed < 2; ++compressed) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        const std::string path = m_dir.File(compressed ? "c.scr" : "u.scr");
        {
            CTavrinWriter1 writer;
            writer.SetFileName(path.c_str());
            writer.SetCompression(compressed ? 3 : 0);
            ASSERT_EQ(writer.Open(form.type, key), 1) << writer.GetErrorRecord().message;
            writer.SetEncodeVersion(form.version);
            for (const Values& line : lines) {
                COwnedList list(line);
                ASSERT_EQ(writer.WriteCSV(list.Get()), 1) << Describe(line) << writer.GetErrorRecord().message;
            }
            ASSERT_EQ(writer.Close(), 1);
        }
        CTavrinReader1 whole;
        CTavrinReader1 keyword;
        for (CTavrinReader1* reader : {&whole, &keyword}) {
            reader->SetFileName(path.c_str());
            ASSERT_EQ(reader->SetEncryptionType(form.type, key), 1);
            reader->SetDecodeVersion(form.version);
            ASSERT_EQ(reader->Open(), 1);
        }
        COwnedList wholeColumns;
        COwnedList keywordColumns;
        uint32_t wholeStart = 0;
        uint32_t keywordStart = 0;
        for (size_t i = 0; i <= lines.size(); ++i) {
            const int read = whole.ReadCSV(wholeColumns.Get(), wholeStart);
            ASSERT_EQ(keyword.ReadCSVKeyword(keywordColumns.Get(), keywordStart), read) << i;
            ASSERT_EQ(keywordStart, wholeStart) << i;
            if (!read) {
                EXPECT_EQ(i, lines.size());
                EXPECT_EQ(keyword.GetErrorRecord().detail, whole.GetErrorRecord().detail);
                EXPECT_EQ(keyword.GetErrorRecord().message, whole.GetErrorRecord().message);
                break;
            }
            ASSERT_EQ(keyword.GetEndPosition(), whole.GetEndPosition()) << i;
            const Values wholeValues = wholeColumns.ToValues();
            ASSERT_EQ(Describe({keywordColumns.ToValues()[0]}), Describe({wholeValues[0]})) << i;
            if (i % 3 == 0) continue;
            ASSERT_EQ(keyword.DivideLine(keywordColumns.Get()), 1) << i;
            ASSERT_EQ(Describe(keywordColumns.ToValues()), Describe(wholeValues)) << i;
            ASSERT_EQ(keyword.EndedInsideQuote(), whole.EndedInsideQuote()) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, RoundTrip, ::testing::ValuesIn(kForms), [](const auto& info) {
    return "Type" + std::to_string(static_cast<int>(info.param.type)) + "Version" + info.param.version;
});

}  // namespace
