// The definitions of tables for another engine. The types go through one
// table (kTypeRules), which --help prints as it is; expressions (defaults,
// checks, index keys and conditions, views) are carried over only when each
// of their words means the same in both engines, with the few spellings that
// differ rewritten; anything else is listed as untranslatable, never dropped
// in silence.
#include "TargetSchema.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

namespace {

// ---------------------------------------------------------------------------
// Tokens of SQL, as both engines write them.

struct CToken {
    enum EKind { kWord, kQuoted, kString, kNumber, kOperator } kind;
    std::string text;
};

bool IsNameByte(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// false when sql holds something no token here describes (an unclosed quote).
bool Tokenize(const std::string& sql, std::vector<CToken>& tokens) {
    tokens.clear();
    size_t i = 0;
    while (i < sql.size()) {
        const unsigned char c = static_cast<unsigned char>(sql[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (sql.compare(i, 2, "--") == 0) {
            const size_t end = sql.find('\n', i);
            i = end == std::string::npos ? sql.size() : end;
        } else if (sql.compare(i, 2, "/*") == 0) {
            const size_t end = sql.find("*/", i + 2);
            if (end == std::string::npos) return false;
            i = end + 2;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : static_cast<char>(c);
            std::string body;
            size_t at = i + 1;
            for (;; ++at) {
                if (at >= sql.size()) return false;
                if (sql[at] == close) {
                    if (close != ']' && at + 1 < sql.size() && sql[at + 1] == close) {
                        body += close;
                        ++at;
                        continue;
                    }
                    break;
                }
                body += sql[at];
            }
            // [ starts a quoted name only where a name may stand; elsewhere
            // (PostgreSQL's ARRAY[...]) it is an operator.
            if (c == '[' && !tokens.empty() && tokens.back().kind == CToken::kWord &&
                Upper(tokens.back().text) == "ARRAY") {
                tokens.push_back({CToken::kOperator, "["});
                ++i;
                continue;
            }
            tokens.push_back({c == '\'' ? CToken::kString : CToken::kQuoted, body});
            i = at + 1;
        } else if (std::isdigit(c) || (c == '.' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
            size_t end = i;
            while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '.' ||
                                        ((sql[end] == '+' || sql[end] == '-') && end > i &&
                                         (sql[end - 1] == 'e' || sql[end - 1] == 'E'))))
                ++end;
            tokens.push_back({CToken::kNumber, sql.substr(i, end - i)});
            i = end;
        } else if (IsNameByte(c)) {
            size_t end = i + 1;
            while (end < sql.size() && IsNameByte(static_cast<unsigned char>(sql[end]))) ++end;
            tokens.push_back({CToken::kWord, sql.substr(i, end - i)});
            i = end;
        } else {
            // The longest operator of these that starts here.
            static const char* const kLong[] = {"!~~*", "!~~", "~~*", "<>", "!=", "<=", ">=", "==",
                                                "||", "::", "~~", "!~", "->>", "->", "#>", "@>", "<@"};
            std::string op(1, static_cast<char>(c));
            for (const char* candidate : kLong) {
                if (sql.compare(i, std::strlen(candidate), candidate) == 0 && std::strlen(candidate) > op.size())
                    op = candidate;
            }
            tokens.push_back({CToken::kOperator, op});
            i += op.size();
        }
    }
    return true;
}

bool IsWord(const CToken& token, const char* word) {
    return token.kind == CToken::kWord && Upper(token.text) == word;
}
bool IsOp(const CToken& token, const char* op) { return token.kind == CToken::kOperator && token.text == op; }

std::string QuoteName(const std::string& name) {
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + "\"";
}

std::string QuoteText(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    return quoted + "'";
}

// Words that mean the same in both engines' expressions and queries.
const std::set<std::string>& CommonWords() {
    static const std::set<std::string> words = {
        "AND", "OR", "NOT", "IS", "NULL", "IN", "BETWEEN", "LIKE", "ESCAPE", "CASE", "WHEN", "THEN",
        "ELSE", "END", "TRUE", "FALSE", "CURRENT_TIMESTAMP", "CURRENT_DATE", "CURRENT_TIME",
        "SELECT", "FROM", "WHERE", "GROUP", "BY", "HAVING", "ORDER", "ASC", "DESC", "LIMIT",
        "OFFSET", "AS", "JOIN", "INNER", "LEFT", "OUTER", "CROSS", "ON", "USING", "UNION", "ALL",
        "DISTINCT", "EXISTS", "NULLS", "FIRST", "LAST", "INTERSECT", "EXCEPT"};
    return words;
}

// Functions that both engines have with the same meaning.
const std::set<std::string>& CommonFunctions() {
    static const std::set<std::string> functions = {
        "LOWER", "UPPER", "LENGTH", "ABS", "COALESCE", "NULLIF", "TRIM", "LTRIM", "RTRIM",
        "REPLACE", "SUBSTR", "ROUND", "COUNT", "SUM", "AVG", "MIN", "MAX"};
    return functions;
}

// Words that are the SQL of one engine only, whatever their place.
const std::set<std::string>& OwnWords() {
    static const std::set<std::string> words = {
        "ILIKE", "GLOB", "REGEXP", "MATCH", "SIMILAR", "ANY", "SOME", "ARRAY", "INTERVAL",
        "COLLATE", "LATERAL", "RETURNING", "FILTER", "OVER", "WINDOW", "WITH", "RECURSIVE",
        "INDEXED", "LOCALTIMESTAMP", "LOCALTIME", "ROWID", "OID", "CAST", "EXTRACT", "ONLY",
        "VALUES", "ISNULL", "NOTNULL", "RAISE", "SIMILAR", "OVERLAPS", "FETCH", "TABLESAMPLE"};
    return words;
}

// The index of the ")" that closes the "(" at open, or tokens.size().
size_t ClosingParenthesis(const std::vector<CToken>& tokens, size_t open) {
    int depth = 0;
    for (size_t i = open; i < tokens.size(); ++i) {
        if (IsOp(tokens[i], "(")) ++depth;
        if (IsOp(tokens[i], ")") && --depth == 0) return i;
    }
    return tokens.size();
}

// Rewrites PostgreSQL's "x = ANY (ARRAY[a, b])" (how the server shows
// "x IN (a, b)") back to IN, and "x <> ALL (ARRAY[...])" to NOT IN. Casts are
// gone by now.
void RewriteArrayLists(std::vector<CToken>& tokens) {
    for (size_t i = 0; i + 2 < tokens.size(); ++i) {
        const bool any = IsOp(tokens[i], "=") && IsWord(tokens[i + 1], "ANY");
        const bool all = IsOp(tokens[i], "<>") && IsWord(tokens[i + 1], "ALL");
        if ((!any && !all) || !IsOp(tokens[i + 2], "(")) continue;
        // The parenthesised part, unwrapped down to ARRAY [ ... ].
        const size_t open = i + 2;
        const size_t close = ClosingParenthesis(tokens, open);
        if (close >= tokens.size()) return;
        size_t first = open + 1, last = close;  // [first, last)
        while (last - first >= 2 && IsOp(tokens[first], "(") && IsOp(tokens[last - 1], ")")) {
            ++first;
            --last;
        }
        if (last - first < 3 || !IsWord(tokens[first], "ARRAY") || !IsOp(tokens[first + 1], "[") ||
            !IsOp(tokens[last - 1], "]"))
            continue;
        std::vector<CToken> replacement;
        if (all) replacement.push_back({CToken::kWord, "NOT"});
        replacement.push_back({CToken::kWord, "IN"});
        replacement.push_back({CToken::kOperator, "("});
        replacement.insert(replacement.end(), tokens.begin() + static_cast<long>(first + 2),
                           tokens.begin() + static_cast<long>(last - 1));
        replacement.push_back({CToken::kOperator, ")"});
        tokens.erase(tokens.begin() + static_cast<long>(i), tokens.begin() + static_cast<long>(close + 1));
        tokens.insert(tokens.begin() + static_cast<long>(i), replacement.begin(), replacement.end());
    }
}

// Removes PostgreSQL's casts ("::text", "::character varying(20)",
// "::timestamp without time zone", "::text[]"): in SQLite a value keeps
// its own type anyway.
void RemoveCasts(std::vector<CToken>& tokens) {
    static const std::set<std::string> typeWords = {"VARYING", "PRECISION", "WITHOUT", "WITH", "TIME", "ZONE"};
    std::vector<CToken> out;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (!IsOp(tokens[i], "::")) {
            out.push_back(tokens[i]);
            continue;
        }
        size_t at = i + 1;
        if (at < tokens.size() && (tokens[at].kind == CToken::kWord || tokens[at].kind == CToken::kQuoted)) ++at;
        while (at < tokens.size() && tokens[at].kind == CToken::kWord && typeWords.count(Upper(tokens[at].text))) ++at;
        if (at < tokens.size() && IsOp(tokens[at], "(")) {
            while (at < tokens.size() && !IsOp(tokens[at], ")")) ++at;
            ++at;
        }
        while (at + 1 < tokens.size() && IsOp(tokens[at], "[") && IsOp(tokens[at + 1], "]")) at += 2;
        i = at - 1;
    }
    tokens = std::move(out);
}

std::string Join(const std::vector<CToken>& tokens) {
    std::string out;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const CToken& token = tokens[i];
        std::string text;
        switch (token.kind) {
            case CToken::kQuoted:
                text = QuoteName(token.text);
                break;
            case CToken::kString:
                text = QuoteText(token.text);
                break;
            default:
                text = token.text;
        }
        const bool tight = out.empty() || IsOp(token, ")") || IsOp(token, ",") || IsOp(token, ".") ||
                           IsOp(tokens[i - 1], "(") || IsOp(tokens[i - 1], ".") ||
                           (IsOp(token, "(") && (tokens[i - 1].kind == CToken::kWord ||
                                                 tokens[i - 1].kind == CToken::kQuoted));
        if (!tight) out += ' ';
        out += text;
    }
    return out;
}

// PostgreSQL's type for a CAST to one of SQLite's storage types, or null.
const char* CastTypeForPostgresql(const CToken& type) {
    static const std::map<std::string, const char*> types = {
        {"INTEGER", "bigint"}, {"REAL", "double precision"}, {"NUMERIC", "numeric"},
        {"TEXT", "text"}, {"BLOB", "bytea"}};
    if (type.kind != CToken::kWord) return nullptr;
    const auto found = types.find(Upper(type.text));
    return found == types.end() ? nullptr : found->second;
}

// What an expression's names stand for.
struct CNames {
    // Every table and column name, upper-cased, to its stored spelling:
    // SQLite finds names whatever their case, PostgreSQL only as quoted.
    std::map<std::string, std::string> stored;
    // Columns read through a cast, to the type named: in PostgreSQL a
    // boolean column as an integer (SQLite compares them with 1 and 0), in
    // SQLite a numeric column carried as text as NUMERIC (else it would
    // compare as text).
    std::map<std::string, std::string> cast;
};

// out := sql (an expression or a query of the source's SQL) in the target's
// SQL. false with why set when a part of it has no counterpart.
bool TranslateSql(const std::string& sql, EEngine source, EEngine target, std::string& out,
                  std::string& why, const CNames* names = nullptr) {
    std::vector<CToken> tokens;
    if (!Tokenize(sql, tokens)) {
        why = "its text cannot be read";
        return false;
    }
    if (source == EEngine::kPostgresql) {
        RemoveCasts(tokens);
        RewriteArrayLists(tokens);
    }
    std::vector<CToken> result;
    // A name as the target must write it; the type it is read as, or empty.
    const auto resolveName = [&](CToken& token) {
        if (!names) return std::string();
        const auto found = names->stored.find(Upper(token.text));
        if (found == names->stored.end()) return std::string();
        if (target == EEngine::kPostgresql) token = {CToken::kQuoted, found->second};
        const auto cast = names->cast.find(found->second);
        return cast == names->cast.end() ? std::string() : cast->second;
    };
    for (size_t i = 0; i < tokens.size(); ++i) {
        CToken token = tokens[i];
        const bool call = i + 1 < tokens.size() && IsOp(tokens[i + 1], "(");
        std::string cast;
        switch (token.kind) {
            case CToken::kWord: {
                const std::string word = Upper(token.text);
                // SQLite's blob literal X'...'.
                if (word == "X" && i + 1 < tokens.size() && tokens[i + 1].kind == CToken::kString &&
                    source == EEngine::kSqlite) {
                    result.push_back({CToken::kString, "\\x" + tokens[i + 1].text});
                    result.push_back({CToken::kOperator, "::"});
                    result.push_back({CToken::kWord, "bytea"});
                    ++i;
                    continue;
                }
                // SQLite's CAST (e AS T) to one of its five storage types
                // (the form a move to SQLite writes for a numeric column
                // carried as text): the same CAST to the type that the map
                // gives T.
                if (word == "CAST" && call && source == EEngine::kSqlite) {
                    const size_t close = ClosingParenthesis(tokens, i + 1);
                    const char* type = close < tokens.size() && close >= i + 4 && IsWord(tokens[close - 2], "AS")
                                           ? CastTypeForPostgresql(tokens[close - 1])
                                           : nullptr;
                    if (type) {
                        std::vector<CToken> inner(tokens.begin() + static_cast<long>(i + 2),
                                                  tokens.begin() + static_cast<long>(close - 2));
                        std::string translated;
                        if (!TranslateSql(Join(inner), source, target, translated, why, names)) return false;
                        result.push_back({CToken::kWord, "CAST"});
                        result.push_back({CToken::kOperator, "("});
                        result.push_back({CToken::kWord, translated});
                        result.push_back({CToken::kWord, "AS"});
                        result.push_back({CToken::kWord, type});
                        result.push_back({CToken::kOperator, ")"});
                        i = close;
                        continue;
                    }
                }
                if (word == "NOW" && call && i + 2 < tokens.size() && IsOp(tokens[i + 2], ")")) {
                    result.push_back({CToken::kWord, "CURRENT_TIMESTAMP"});
                    i += 2;
                    continue;
                }
                if (OwnWords().count(word)) {
                    why = token.text + " is " + EngineName(source) + "'s own SQL";
                    return false;
                }
                if (CommonWords().count(word)) break;
                if (call) {
                    if (!CommonFunctions().count(word)) {
                        why = "the function " + token.text + " is " + EngineName(source) + "'s own";
                        return false;
                    }
                    break;
                }
                cast = resolveName(token);
                break;
            }
            case CToken::kQuoted:
                cast = resolveName(token);
                break;
            case CToken::kString:
            case CToken::kNumber:
                break;
            case CToken::kOperator: {
                static const std::set<std::string> common = {"=", "<>", "!=", "<", ">", "<=", ">=", "+", "-",
                                                             "*", "/", "%", "||", "(", ")", ",", ".", ";"};
                if (token.text == "==") {
                    token.text = "=";
                } else if (token.text == "~~") {
                    token = {CToken::kWord, "LIKE"};
                } else if (token.text == "!~~") {
                    result.push_back({CToken::kWord, "NOT"});
                    token = {CToken::kWord, "LIKE"};
                } else if (!common.count(token.text)) {
                    why = "the operator " + token.text + " is " + EngineName(source) + "'s own";
                    return false;
                }
                break;
            }
        }
        if (!cast.empty()) {
            // A qualified name (t.c) is cast whole.
            std::vector<CToken> name;
            if (result.size() >= 2 && IsOp(result.back(), ".")) {
                name.assign(result.end() - 2, result.end());
                result.resize(result.size() - 2);
            }
            name.push_back(token);
            if (target == EEngine::kPostgresql) {
                result.push_back({CToken::kOperator, "("});
                result.insert(result.end(), name.begin(), name.end());
                result.push_back({CToken::kOperator, ")"});
                result.push_back({CToken::kOperator, "::"});
                result.push_back({CToken::kWord, cast});
            } else {
                result.push_back({CToken::kWord, "CAST"});
                result.push_back({CToken::kOperator, "("});
                result.insert(result.end(), name.begin(), name.end());
                result.push_back({CToken::kWord, "AS"});
                result.push_back({CToken::kWord, cast});
                result.push_back({CToken::kOperator, ")"});
            }
        } else {
            result.push_back(token);
        }
    }
    // A statement's final semicolon is not part of it.
    while (!result.empty() && IsOp(result.back(), ";")) result.pop_back();
    if (std::any_of(result.begin(), result.end(), [](const CToken& t) { return IsOp(t, ";"); })) {
        why = "it holds more than one statement";
        return false;
    }
    out = Join(result);
    return true;
}

// ---------------------------------------------------------------------------
// The type map.

// A declared type taken apart: "NUMERIC(10, 2)" -> "NUMERIC", "(10,2)".
struct CTypeName {
    std::string base;       // upper case, single spaces
    std::string modifiers;  // "(n)" or "(p,s)" without spaces, or empty
    bool array = false;     // PostgreSQL: ends in []
};

CTypeName SplitType(const std::string& type) {
    CTypeName name;
    std::string words;
    for (size_t i = 0; i < type.size(); ++i) {
        const char c = type[i];
        if (c == '(') {
            const size_t close = type.find(')', i);
            const std::string inside = type.substr(i, close == std::string::npos ? std::string::npos : close - i + 1);
            for (const char m : inside)
                if (!std::isspace(static_cast<unsigned char>(m))) name.modifiers += m;
            i = close == std::string::npos ? type.size() : close;
        } else if (c == '[') {
            name.array = true;
            const size_t close = type.find(']', i);
            i = close == std::string::npos ? type.size() : close;
        } else {
            words += c;
        }
    }
    std::string collapsed;
    bool space = false;
    for (const char c : words) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = !collapsed.empty();
            continue;
        }
        if (space) collapsed += ' ';
        space = false;
        collapsed += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    name.base = collapsed;
    return name;
}

// SQLite's affinity of a declared type, by its rules.
enum class EAffinity { kInteger, kText, kBlob, kReal, kNumeric };

EAffinity AffinityOf(const std::string& declared) {
    const std::string type = Upper(declared);
    if (type.find("INT") != std::string::npos) return EAffinity::kInteger;
    if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
        type.find("TEXT") != std::string::npos)
        return EAffinity::kText;
    if (type.empty() || type.find("BLOB") != std::string::npos) return EAffinity::kBlob;
    if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
        type.find("DOUB") != std::string::npos)
        return EAffinity::kReal;
    return EAffinity::kNumeric;
}

// Which column a rule is for.
enum class EMatch {
    kGenerated,      // the database hands out the values (rowid, identity, serial)
    kNames,          // the base name is one of names
    kCarried,        // SQLite "T TEXT": a PostgreSQL type carried as text by a move
    kUserType,       // a type the database's users made
    kBuiltIn,        // any other PostgreSQL type
    kIntegerAffinity,
    kTextAffinity,
    kRealAffinity,
    kBlobAffinity,   // a declared type naming BLOB
    kUntyped,        // no declared type
    kOther,          // NUMERIC affinity under any other name
};

// How the target type is chosen once a rule matches.
enum class EPick {
    kFixed,          // target as given
    kWithModifiers,  // target followed by the source's modifiers
    kLength,         // varchar(n) when the source has n and no value is longer, else text
    kSmallint,       // target when every integer fits 16 bits, else bigint
    kInteger,        // target when every integer fits 32 bits, else bigint
    kBoolean,        // boolean when the values are 0 and 1, else by the values
    kNumeric,        // numeric (with modifiers) when the values are numbers, else by the values
    kDate,           // date when every value is a date, else by the values
    kTimestamp,      // timestamp when every value is a date or a date and time, else by the values
    kByValues,       // the narrowest type that holds the values
    kCarried,        // the PostgreSQL type named before TEXT
    kAsText,         // SQLite: "T TEXT(m)" for the PostgreSQL type T(m)
};

struct CTypeRule {
    EEngine target;
    EMatch match;
    const char* names;   // kNames: the base names, separated by "|"
    EPick pick;
    const char* type;    // the target's type (for SQLite the declared type)
    const char* shown;   // the source side as the help shows it
    const char* note;    // what else happens, or ""
};

// Every type moves by the first rule that matches its column, top to bottom.
const CTypeRule kTypeRules[] = {
    // SQLite to PostgreSQL.
    {EEngine::kPostgresql, EMatch::kGenerated, "", EPick::kFixed, "bigint GENERATED BY DEFAULT AS IDENTITY",
     "INTEGER PRIMARY KEY [AUTOINCREMENT]", "still the primary key; its sequence goes on after the largest key ever handed out"},
    {EEngine::kPostgresql, EMatch::kCarried, "", EPick::kCarried, "",
     "T TEXT, E ARRAY TEXT (made by a move from PostgreSQL)", "the PostgreSQL type T, E[]"},
    {EEngine::kPostgresql, EMatch::kNames, "TINYINT|SMALLINT|INT2", EPick::kSmallint, "smallint",
     "SMALLINT, TINYINT, INT2", "bigint when a value does not fit"},
    {EEngine::kPostgresql, EMatch::kNames, "INT|INT4|MEDIUMINT", EPick::kInteger, "integer",
     "INT, INT4, MEDIUMINT", "bigint when a value does not fit"},
    {EEngine::kPostgresql, EMatch::kIntegerAffinity, "", EPick::kFixed, "bigint",
     "INTEGER, BIGINT and any other type naming INT", ""},
    {EEngine::kPostgresql, EMatch::kNames, "BOOLEAN|BOOL", EPick::kBoolean, "boolean", "BOOLEAN, BOOL",
     "when every value is 1 or 0 (true and false), else chosen by the values"},
    {EEngine::kPostgresql, EMatch::kNames,
     "VARCHAR|CHARACTER VARYING|VARYING CHARACTER|NVARCHAR|CHAR|CHARACTER|NCHAR|NATIVE CHARACTER",
     EPick::kLength, "varchar", "VARCHAR(n), CHAR(n), NVARCHAR(n), NCHAR(n)",
     "text without n, or when a value is longer"},
    {EEngine::kPostgresql, EMatch::kTextAffinity, "", EPick::kFixed, "text",
     "TEXT, CLOB and any other type naming CHAR, CLOB or TEXT", ""},
    {EEngine::kPostgresql, EMatch::kNames, "FLOAT4", EPick::kFixed, "real", "FLOAT4", ""},
    {EEngine::kPostgresql, EMatch::kRealAffinity, "", EPick::kFixed, "double precision",
     "REAL, DOUBLE, FLOAT and any other type naming REAL, FLOA or DOUB",
     "infinities as Infinity; values are exact (shortest form)"},
    {EEngine::kPostgresql, EMatch::kNames, "NUMERIC|DECIMAL", EPick::kNumeric, "numeric", "NUMERIC(p,s), DECIMAL(p,s)",
     "unless a value is not a number: then chosen by the values"},
    {EEngine::kPostgresql, EMatch::kNames, "DATE", EPick::kDate, "date", "DATE",
     "when every value is a date text (YYYY-MM-DD), else chosen by the values"},
    {EEngine::kPostgresql, EMatch::kNames, "DATETIME|TIMESTAMP", EPick::kTimestamp, "timestamp", "DATETIME, TIMESTAMP",
     "when every value is a date or date-and-time text without a zone, else chosen by the values"},
    {EEngine::kPostgresql, EMatch::kNames,
     "JSON|JSONB|UUID|TIMESTAMPTZ|TIMETZ|INTERVAL|INET|CIDR|MACADDR|XML|MONEY", EPick::kCarried, "",
     "JSON, JSONB, UUID, TIMESTAMPTZ, TIMETZ, INTERVAL, INET, CIDR, MACADDR, XML, MONEY", "the same PostgreSQL type"},
    {EEngine::kPostgresql, EMatch::kBlobAffinity, "", EPick::kFixed, "bytea", "BLOB and any other type naming BLOB", ""},
    {EEngine::kPostgresql, EMatch::kUntyped, "", EPick::kByValues, "", "no declared type",
     "bigint, double precision, numeric, text, or bytea when all are BLOBs (a note says which)"},
    {EEngine::kPostgresql, EMatch::kOther, "", EPick::kByValues, "", "any other type (NUMERIC affinity)",
     "as for no declared type"},
    // PostgreSQL to SQLite.
    {EEngine::kSqlite, EMatch::kGenerated, "", EPick::kFixed, "INTEGER PRIMARY KEY AUTOINCREMENT",
     "identity or serial column that is the whole primary key", "sqlite_sequence goes on from the sequence's position"},
    {EEngine::kSqlite, EMatch::kUserType, "", EPick::kFixed, "TEXT", "enum, domain, composite and range types that users made",
     "untranslatable; with --skip-untranslatable carried as TEXT"},
    {EEngine::kSqlite, EMatch::kNames, "SMALLINT", EPick::kFixed, "SMALLINT", "smallint", ""},
    {EEngine::kSqlite, EMatch::kNames, "INTEGER", EPick::kFixed, "INT", "integer", ""},
    {EEngine::kSqlite, EMatch::kNames, "BIGINT", EPick::kFixed, "BIGINT", "bigint", ""},
    {EEngine::kSqlite, EMatch::kNames, "REAL", EPick::kFixed, "FLOAT4", "real", "infinities as 1e999 and -1e999"},
    {EEngine::kSqlite, EMatch::kNames, "DOUBLE PRECISION", EPick::kFixed, "REAL", "double precision",
     "infinities as 1e999 and -1e999"},
    {EEngine::kSqlite, EMatch::kNames, "BOOLEAN", EPick::kFixed, "BOOLEAN", "boolean", "true and false become 1 and 0"},
    {EEngine::kSqlite, EMatch::kNames, "TEXT", EPick::kFixed, "TEXT", "text", ""},
    {EEngine::kSqlite, EMatch::kNames, "CHARACTER VARYING", EPick::kWithModifiers, "VARCHAR", "character varying(n)", ""},
    {EEngine::kSqlite, EMatch::kNames, "CHARACTER", EPick::kWithModifiers, "CHAR", "character(n)", ""},
    {EEngine::kSqlite, EMatch::kNames, "BYTEA", EPick::kFixed, "BLOB", "bytea", ""},
    {EEngine::kSqlite, EMatch::kBuiltIn, "", EPick::kAsText, "", "numeric, jsonb, json, uuid, date, time, timestamp, "
     "timestamptz, interval, arrays (E[]) and every other type",
     "T TEXT(m), E ARRAY TEXT: the type's text form, which keeps the value; the name keeps the type for the way back"},
};

bool NameIn(const std::string& base, const char* names) {
    std::string list = names;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t bar = list.find('|', start);
        if (list.compare(start, bar == std::string::npos ? std::string::npos : bar - start, base) == 0 &&
            (bar == std::string::npos ? list.size() - start : bar - start) == base.size())
            return true;
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return false;
}

// PostgreSQL's built-in types that a carried name may stand for.
const std::set<std::string>& PostgresqlNames() {
    static const std::set<std::string> names = {
        "SMALLINT", "INTEGER", "BIGINT", "REAL", "DOUBLE PRECISION", "NUMERIC", "DECIMAL", "BOOLEAN",
        "TEXT", "CHARACTER VARYING", "VARCHAR", "CHARACTER", "CHAR", "BYTEA", "DATE", "TIME",
        "TIME WITHOUT TIME ZONE", "TIME WITH TIME ZONE", "TIMETZ", "TIMESTAMP", "TIMESTAMP WITHOUT TIME ZONE",
        "TIMESTAMP WITH TIME ZONE", "TIMESTAMPTZ", "INTERVAL", "JSON", "JSONB", "UUID", "INET", "CIDR",
        "MACADDR", "MACADDR8", "XML", "MONEY", "BIT", "BIT VARYING", "VARBIT", "POINT", "LINE", "LSEG",
        "BOX", "PATH", "POLYGON", "CIRCLE", "TSVECTOR", "TSQUERY", "INT4RANGE", "INT8RANGE", "NUMRANGE",
        "TSRANGE", "TSTZRANGE", "DATERANGE", "OID", "NAME", "\"CHAR\""};
    return names;
}

// The PostgreSQL type that an SQLite declared type "T TEXT(m)" or "E ARRAY
// TEXT(m)" carries, or empty.
std::string CarriedType(const CTypeName& name) {
    std::string base = name.base;
    if (base.size() > 5 && base.compare(base.size() - 5, 5, " TEXT") == 0) base.resize(base.size() - 5);
    bool array = false;
    if (base.size() > 6 && base.compare(base.size() - 6, 6, " ARRAY") == 0) {
        array = true;
        base.resize(base.size() - 6);
    }
    if (!PostgresqlNames().count(base) || (base == name.base && !array && base == "TEXT")) return std::string();
    std::string type = Lower(base);
    // Modifiers of a time type come after its first word.
    const size_t space = type.find(' ');
    if (!name.modifiers.empty() && (type.rfind("time", 0) == 0 || type.rfind("interval", 0) == 0) &&
        space != std::string::npos) {
        type.insert(space, name.modifiers);
    } else {
        type += name.modifiers;
    }
    return array ? type + "[]" : type;
}

// The narrowest PostgreSQL type that holds every value; note := why.
std::string TypeByValues(const CDbValueSummary& values, std::string& note, bool& mixedBlobs) {
    mixedBlobs = false;
    constexpr int64_t kExactInDouble = int64_t{1} << 53;
    if (values.blobs > 0) {
        mixedBlobs = values.integers + values.reals + values.texts > 0;
        note = mixedBlobs ? "holds BLOBs beside other values" : "holds BLOBs only";
        return "bytea";
    }
    if (values.texts > 0) {
        note = values.integers + values.reals > 0 ? "holds texts beside numbers (the numbers in their text form)"
                                                  : "holds texts";
        return "text";
    }
    if (values.reals > 0 && values.integers > 0) {
        if (values.minInteger >= -kExactInDouble && values.maxInteger <= kExactInDouble) {
            note = "holds reals and integers that a double holds exactly";
            return "double precision";
        }
        note = "holds reals and integers beyond a double's exact range";
        return "numeric";
    }
    if (values.reals > 0) {
        note = "holds reals";
        return "double precision";
    }
    if (values.integers > 0) {
        note = "holds integers";
        return "bigint";
    }
    note = "holds no values";
    return "text";
}

struct CColumnPlan {
    std::string type;     // the target's type, for a definition
    EValueRule rule = EValueRule::kSame;
    bool generatedKey = false;   // made INTEGER PRIMARY KEY / identity
    bool isBoolean = false;
};

// ---------------------------------------------------------------------------
// The plan.

class CPlanner {
public:
    CPlanner(CDbSession1& session, const CTargetRequest& request, CTargetPlan& plan)
        : m_session(session), m_request(request), m_plan(plan) {}

    // false when the values of a table's columns cannot be read.
    bool Build(const CDbStructure& structure);

private:
    bool ToPostgresql() const { return m_request.target == EEngine::kPostgresql; }
    void Untranslatable(const std::string& what, const std::string& why) {
        m_plan.untranslatable.push_back(what + ": " + why);
    }
    // The first rule of the map that takes column.
    const CTypeRule& RuleFor(const CDbTableStructure& table, const CDbColumnStructure& column) const;
    // values: what column holds, where its rule chooses by them.
    CColumnPlan MapColumn(const CDbTableStructure& table, const CDbColumnStructure& column,
                          const CDbValueSummary& values);
    std::string ColumnDefinition(const CDbTableStructure& table, const CDbColumnStructure& column,
                                 const CColumnPlan& mapped);
    std::string Default(const CDbTableStructure& table, const CDbColumnStructure& column,
                        const CColumnPlan& mapped);
    bool Table(const CDbTableStructure& table);
    std::string NameList(const std::vector<std::string>& names) const {
        std::string out;
        for (const std::string& name : names) out += (out.empty() ? "" : ", ") + QuoteName(name);
        return out;
    }

    CDbSession1& m_session;
    const CTargetRequest& m_request;
    CTargetPlan& m_plan;
    std::vector<std::string> m_after;  // indexes and foreign keys, after the rows
    std::vector<std::string> m_positions;  // sequence positions, after the rows
    CNames m_names;
    std::map<std::string, std::map<std::string, std::string>> m_casts;  // per table, as m_names.cast
};

const CTypeRule& CPlanner::RuleFor(const CDbTableStructure& table, const CDbColumnStructure& column) const {
    const CTypeName name = SplitType(column.type);
    const EAffinity affinity = AffinityOf(column.type);
    const auto keyColumns = std::count_if(table.columns.begin(), table.columns.end(),
                                          [](const CDbColumnStructure& c) { return c.keyPosition > 0; });
    const bool integerType = ToPostgresql() ? true
                                            : (name.base == "SMALLINT" || name.base == "INTEGER" ||
                                               name.base == "BIGINT") && !name.array;
    const CTypeRule* last = nullptr;
    for (const CTypeRule& rule : kTypeRules) {
        if (rule.target != m_request.target) continue;
        last = &rule;
        bool matches = false;
        switch (rule.match) {
            case EMatch::kGenerated:
                matches = column.identity && column.keyPosition == 1 && keyColumns == 1 && integerType;
                break;
            case EMatch::kNames:
                matches = !name.array && NameIn(name.base, rule.names);
                break;
            case EMatch::kCarried:
                matches = !column.userType && !CarriedType(name).empty() &&
                          name.base.size() > 5 && name.base.compare(name.base.size() - 5, 5, " TEXT") == 0;
                break;
            case EMatch::kUserType:
                matches = column.userType;
                break;
            case EMatch::kBuiltIn:
                matches = true;
                break;
            case EMatch::kIntegerAffinity:
                matches = affinity == EAffinity::kInteger;
                break;
            case EMatch::kTextAffinity:
                matches = affinity == EAffinity::kText;
                break;
            case EMatch::kRealAffinity:
                matches = affinity == EAffinity::kReal;
                break;
            case EMatch::kBlobAffinity:
                matches = affinity == EAffinity::kBlob && !column.type.empty();
                break;
            case EMatch::kUntyped:
                matches = column.type.empty();
                break;
            case EMatch::kOther:
                matches = true;
                break;
        }
        if (matches) return rule;
    }
    return *last;  // each engine's list ends in a rule that takes every column
}

bool NeedsValues(EPick pick) {
    switch (pick) {
        case EPick::kFixed:
        case EPick::kWithModifiers:
        case EPick::kCarried:
        case EPick::kAsText:
            return false;
        default:
            return true;
    }
}

CColumnPlan CPlanner::MapColumn(const CDbTableStructure& table, const CDbColumnStructure& column,
                                const CDbValueSummary& values) {
    CColumnPlan mapped;
    const std::string what = "column " + table.name + "." + column.name;
    const CTypeName name = SplitType(column.type);
    const CTypeRule& rule = RuleFor(table, column);
    if (column.identity && !ToPostgresql() && rule.match != EMatch::kGenerated)
        Untranslatable(what, "SQLite hands out values only to an INTEGER PRIMARY KEY, and this "
                             "identity column is not the table's whole integer key (left out: "
                             "the values stay, new rows get none)");
    if (rule.match == EMatch::kUserType)
        Untranslatable(what, "its type " + column.type + " has no counterpart in SQLite "
                             "(left out: the values are carried as TEXT)");
    const uint64_t count = values.integers + values.reals + values.texts + values.blobs;
    std::string note;
    bool mixedBlobs = false;
    const auto byValues = [&](const char* because) {
        mapped.type = TypeByValues(values, note, mixedBlobs);
        m_plan.notes.push_back(what + " (" + (column.type.empty() ? std::string("no declared type") : column.type) +
                               ") " + because + note + ": it becomes " + mapped.type);
        if (mixedBlobs) {
            mapped.rule = EValueRule::kBytes;
            m_plan.notes.back() += "; its other values are stored as the bytes of their text";
        }
    };
    switch (rule.pick) {
        case EPick::kFixed:
            mapped.type = rule.type;
            break;
        case EPick::kWithModifiers:
            mapped.type = std::string(rule.type) + name.modifiers;
            break;
        case EPick::kLength: {
            const uint64_t length = name.modifiers.size() > 2
                                        ? std::strtoull(name.modifiers.c_str() + 1, nullptr, 10)
                                        : 0;
            if (length == 0 || values.maxTextBytes > length) {
                mapped.type = "text";
                if (length > 0)
                    m_plan.notes.push_back(what + " (" + column.type + ") holds a text longer than " +
                                           std::to_string(length) + " bytes: it becomes text");
            } else {
                mapped.type = "varchar" + name.modifiers;
            }
            break;
        }
        case EPick::kSmallint:
        case EPick::kInteger: {
            const int64_t limit = rule.pick == EPick::kSmallint ? 32767 : 2147483647;
            if (values.reals + values.texts + values.blobs > 0) {
                byValues("");
            } else if (values.integers > 0 && (values.maxInteger > limit || values.minInteger < -limit - 1)) {
                mapped.type = "bigint";
                m_plan.notes.push_back(what + " (" + column.type + ") holds integers beyond " + rule.type +
                                       ": it becomes bigint");
            } else {
                mapped.type = rule.type;
            }
            break;
        }
        case EPick::kBoolean:
            if (count == values.integers && (values.integers == 0 || (values.minInteger >= 0 && values.maxInteger <= 1))) {
                mapped.type = "boolean";
                mapped.rule = EValueRule::kBooleanToPostgresql;
                mapped.isBoolean = true;
            } else {
                byValues("holds values other than 1 and 0; it ");
            }
            break;
        case EPick::kNumeric:
            if (values.texts + values.blobs > 0) {
                byValues("");
            } else {
                mapped.type = "numeric" + name.modifiers;
                mapped.rule = EValueRule::kRealToPostgresql;
            }
            break;
        case EPick::kDate:
        case EPick::kTimestamp: {
            const uint64_t fitting = rule.pick == EPick::kDate ? values.dates : values.dates + values.timestamps;
            if (count == 0 || (values.texts == count && fitting == count)) {
                mapped.type = rule.type;
            } else if (values.texts == 0 && values.blobs == 0) {
                byValues("holds numbers, not date texts; it ");
            } else {
                byValues("holds values that are not date texts; it ");
            }
            break;
        }
        case EPick::kByValues:
            byValues("");
            break;
        case EPick::kCarried:
            mapped.type = CarriedType(name);
            if (mapped.type.empty()) mapped.type = Lower(name.base) + name.modifiers;
            break;
        case EPick::kAsText: {
            std::string base = name.base;
            if (name.array) base += " ARRAY";
            mapped.type = base + " TEXT" + name.modifiers;
            break;
        }
    }
    mapped.generatedKey = rule.match == EMatch::kGenerated;
    if (mapped.type == "double precision" || mapped.type == "real") mapped.rule = EValueRule::kRealToPostgresql;
    if (!ToPostgresql()) {
        if (name.base == "BOOLEAN" && !name.array) {
            mapped.rule = EValueRule::kBooleanToSqlite;
            mapped.isBoolean = true;
        } else if ((name.base == "REAL" || name.base == "DOUBLE PRECISION") && !name.array) {
            mapped.rule = EValueRule::kRealToSqlite;
        } else {
            mapped.rule = EValueRule::kSame;
        }
    }
    return mapped;
}

std::string CPlanner::Default(const CDbTableStructure& table, const CDbColumnStructure& column,
                              const CColumnPlan& mapped) {
    if (!column.hasDefault) return std::string();
    const std::string what = "the default of " + table.name + "." + column.name;
    std::string value = column.defaultSql;
    if (mapped.isBoolean && ToPostgresql()) {
        std::string bare = Upper(value);
        bare.erase(std::remove_if(bare.begin(), bare.end(), [](char c) { return c == '(' || c == ')' || c == '\'' || c == ' '; }),
                   bare.end());
        if (bare == "1" || bare == "TRUE") return " DEFAULT true";
        if (bare == "0" || bare == "FALSE") return " DEFAULT false";
    }
    std::string translated, why;
    if (!TranslateSql(value, m_request.source, m_request.target, translated, why, &m_names)) {
        Untranslatable(what + " (" + value + ")", why + " (left out: the column has no default)");
        return std::string();
    }
    return ToPostgresql() ? " DEFAULT " + translated : " DEFAULT (" + translated + ")";
}

std::string CPlanner::ColumnDefinition(const CDbTableStructure& table, const CDbColumnStructure& column,
                                       const CColumnPlan& mapped) {
    std::string sql = QuoteName(column.name) + " " + mapped.type;
    if (!column.generated.empty()) {
        Untranslatable("generated column " + table.name + "." + column.name,
                       "its expression is computed by the engine (left out: it becomes an ordinary column "
                       "holding the values)");
    }
    if (mapped.generatedKey && !ToPostgresql()) return sql;  // the type says it all
    if (column.notNull && !mapped.generatedKey) sql += " NOT NULL";
    sql += Default(table, column, mapped);
    return sql;
}

bool CPlanner::Table(const CDbTableStructure& table) {
    const std::string tableSql = QuoteName(table.name);
    std::vector<std::string> parts;
    m_names.cast.clear();
    // The values of the columns whose type is chosen by them, in one pass.
    std::vector<std::string> counted;
    for (const CDbColumnStructure& column : table.columns)
        if (NeedsValues(RuleFor(table, column).pick)) counted.push_back(column.name);
    std::vector<CDbValueSummary> summaries;
    if (!counted.empty() && !m_session.GetValueSummary(table.name, counted, summaries)) return false;
    std::vector<CColumnPlan> mapped;
    for (const CDbColumnStructure& column : table.columns) {
        const auto at = std::find(counted.begin(), counted.end(), column.name);
        mapped.push_back(MapColumn(table, column, at == counted.end() ? CDbValueSummary() : summaries[at - counted.begin()]));
        if (mapped.back().rule != EValueRule::kSame) m_plan.rules[table.name][column.name] = mapped.back().rule;
        if (mapped.back().isBoolean && ToPostgresql()) m_names.cast[column.name] = "integer";
        if (mapped.back().type.rfind("NUMERIC TEXT", 0) == 0) m_names.cast[column.name] = "NUMERIC";
    }
    bool keyInColumn = false;
    std::vector<std::pair<int, std::string>> keyColumns;
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const CDbColumnStructure& column = table.columns[i];
        parts.push_back(ColumnDefinition(table, column, mapped[i]));
        if (column.keyPosition > 0) keyColumns.emplace_back(column.keyPosition, column.name);
        if (mapped[i].generatedKey) {
            keyInColumn = !ToPostgresql();
            const std::string name = QuoteText(QuoteName(table.name));
            const std::string position = column.hasPosition ? std::to_string(column.position) : "0";
            if (ToPostgresql()) {
                m_positions.push_back("SELECT setval(pg_get_serial_sequence(" + name + ", " + QuoteText(column.name) +
                                      "), GREATEST((SELECT max(" + QuoteName(column.name) + ") FROM " + tableSql +
                                      "), " + (column.hasPosition && column.position > 0 ? position + ", " : "") +
                                      "0) + 1, false)");
            } else if (column.hasPosition && column.position > 0 && !m_request.dataOnly) {
                m_positions.push_back("UPDATE sqlite_sequence SET seq = max(seq, " + position + ") WHERE name = " +
                                      QuoteText(table.name));
                m_positions.push_back("INSERT INTO sqlite_sequence (name, seq) SELECT " + QuoteText(table.name) + ", " +
                                      position + " WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = " +
                                      QuoteText(table.name) + ")");
            }
        }
    }
    std::sort(keyColumns.begin(), keyColumns.end());
    if (!keyColumns.empty() && !keyInColumn) {
        std::vector<std::string> names;
        for (const auto& [position, name] : keyColumns) names.push_back(name);
        parts.push_back((table.primaryKeyName.empty() ? std::string() : "CONSTRAINT " + QuoteName(table.primaryKeyName) + " ") +
                        "PRIMARY KEY (" + NameList(names) + ")");
    }
    for (const CDbUniqueStructure& unique : table.uniques) {
        parts.push_back((unique.name.empty() ? std::string() : "CONSTRAINT " + QuoteName(unique.name) + " ") +
                        "UNIQUE (" + NameList(unique.columns) + ")");
    }
    for (const CDbCheckStructure& check : table.checks) {
        const std::string what = "check constraint " + (check.name.empty() ? std::string() : check.name + " ") +
                                 "on " + table.name + " (" + check.expression + ")";
        std::string translated, why;
        if (!TranslateSql(check.expression, m_request.source, m_request.target, translated, why, &m_names)) {
            Untranslatable(what, why);
            continue;
        }
        parts.push_back((check.name.empty() ? std::string() : "CONSTRAINT " + QuoteName(check.name) + " ") +
                        "CHECK (" + translated + ")");
    }
    for (const CDbForeignKeyStructure& key : table.foreignKeys) {
        std::string sql = "FOREIGN KEY (" + NameList(key.columns) + ") REFERENCES " + QuoteName(key.table) + " (" +
                          NameList(key.referenced) + ")";
        if (key.onUpdate != "NO ACTION") sql += " ON UPDATE " + key.onUpdate;
        if (key.onDelete != "NO ACTION") sql += " ON DELETE " + key.onDelete;
        if (key.deferrable) sql += key.initiallyDeferred ? " DEFERRABLE INITIALLY DEFERRED" : " DEFERRABLE";
        if (!key.name.empty()) sql = "CONSTRAINT " + QuoteName(key.name) + " " + sql;
        // SQLite takes foreign keys only with the table; PostgreSQL checks
        // them as they are added, so they follow the rows.
        if (ToPostgresql()) {
            m_after.push_back("ALTER TABLE " + tableSql + " ADD " + sql);
        } else {
            parts.push_back(sql);
        }
    }
    if (!m_request.dataOnly) {
        std::string create = "CREATE TABLE " + tableSql + " (";
        for (size_t i = 0; i < parts.size(); ++i) create += (i ? ", " : "") + parts[i];
        m_plan.schema.create.push_back(create + ")");
    }

    m_casts[table.name] = m_names.cast;
    for (const CDbIndexStructure& index : table.indexes) {
        const std::string what = "index " + index.name + " on " + table.name;
        if (index.method != "btree") {
            Untranslatable(what, "its method " + index.method + " is PostgreSQL's own");
            continue;
        }
        std::string sql = std::string("CREATE ") + (index.unique ? "UNIQUE " : "") + "INDEX " + QuoteName(index.name) +
                          " ON " + tableSql + " (";
        bool ok = true;
        for (size_t k = 0; k < index.keys.size() && ok; ++k) {
            std::string key = QuoteName(index.keys[k]);
            if (index.expression[k]) {
                std::string why;
                std::string expression = index.keys[k];
                // SQLite keeps the parentheses that a key expression is written in.
                while (expression.size() > 2 && expression.front() == '(' && expression.back() == ')') {
                    int depth = 0;
                    size_t closes = 0;
                    for (size_t c = 0; c < expression.size(); ++c) {
                        if (expression[c] == '(') ++depth;
                        if (expression[c] == ')' && --depth == 0) {
                            closes = c;
                            break;
                        }
                    }
                    if (closes + 1 != expression.size()) break;
                    expression = expression.substr(1, expression.size() - 2);
                }
                if (!TranslateSql(expression, m_request.source, m_request.target, key, why, &m_names)) {
                    Untranslatable(what + " (" + index.keys[k] + ")", why);
                    ok = false;
                    break;
                }
                key = "(" + key + ")";
            }
            sql += (k ? ", " : "") + key + (index.descending[k] ? " DESC" : "");
        }
        if (!ok) continue;
        sql += ")";
        if (!index.where.empty()) {
            std::string where, why;
            if (!TranslateSql(index.where, m_request.source, m_request.target, where, why, &m_names)) {
                Untranslatable(what + " (WHERE " + index.where + ")", why);
                continue;
            }
            sql += " WHERE " + where;
        }
        m_after.push_back(sql);
    }
    for (const CDbTriggerStructure& trigger : table.triggers) {
        Untranslatable("trigger " + trigger.name + " on " + table.name,
                       std::string("its body is ") + EngineName(m_request.source) + "'s own language");
    }
    return true;
}

bool CPlanner::Build(const CDbStructure& structure) {
    for (const CDbTableStructure& table : structure.tables) {
        m_names.stored.emplace(Upper(table.name), table.name);
        for (const CDbColumnStructure& column : table.columns) m_names.stored.emplace(Upper(column.name), column.name);
    }
    for (const CDbTableStructure& table : structure.tables) {
        m_plan.tables.push_back(table.name);
        if (!Table(table)) return false;
    }
    // A view may read any table: a name is cast where every table that has
    // a column of that name casts it.
    m_names.cast.clear();
    std::map<std::string, std::set<std::string>> casts;
    for (const CDbTableStructure& table : structure.tables) {
        for (const CDbColumnStructure& column : table.columns) {
            const auto found = m_casts[table.name].find(column.name);
            casts[column.name].insert(found == m_casts[table.name].end() ? std::string() : found->second);
        }
    }
    for (const auto& [column, kinds] : casts)
        if (kinds.size() == 1 && !kinds.begin()->empty()) m_names.cast[column] = *kinds.begin();
    std::vector<std::string> views;
    for (const CDbViewStructure& view : structure.views) {
        std::string query, why;
        if (!TranslateSql(view.query, m_request.source, m_request.target, query, why, &m_names)) {
            Untranslatable("view " + view.name, why);
            continue;
        }
        if (!m_request.dataOnly) m_after.push_back("CREATE VIEW " + QuoteName(view.name) + " AS " + query);
        views.push_back(view.name);
    }
    for (const CDbOtherObject& other : structure.others) {
        Untranslatable(other.kind + " " + other.name,
                       std::string("it has no counterpart in ") + EngineName(m_request.target));
    }
    if (!m_request.dataOnly) {
        m_plan.schema.finish = m_after;
        if (m_request.clean) {
            for (auto view = views.rbegin(); view != views.rend(); ++view)
                m_plan.schema.drop.push_back("DROP VIEW IF EXISTS " + QuoteName(*view));
            for (auto table = m_plan.tables.rbegin(); table != m_plan.tables.rend(); ++table)
                m_plan.schema.drop.push_back("DROP TABLE IF EXISTS " + QuoteName(*table));
        }
    } else {
        m_plan.schema.create.clear();
    }
    m_plan.schema.finish.insert(m_plan.schema.finish.end(), m_positions.begin(), m_positions.end());
    m_plan.schema.tables = m_plan.tables;
    return true;
}

}  // namespace

const char* EngineName(EEngine engine) { return engine == EEngine::kSqlite ? "SQLite" : "PostgreSQL"; }

bool ParseEngine(const std::string& name, EEngine& engine) {
    if (name == "sqlite") {
        engine = EEngine::kSqlite;
    } else if (name == "postgresql") {
        engine = EEngine::kPostgresql;
    } else {
        return false;
    }
    return true;
}

void ApplyValueRule(EValueRule rule, std::string& value) {
    switch (rule) {
        case EValueRule::kBooleanToPostgresql:
            if (value == "1") value = "true";
            else if (value == "0") value = "false";
            break;
        case EValueRule::kBooleanToSqlite:
            if (value == "t") value = "1";
            else if (value == "f") value = "0";
            break;
        case EValueRule::kRealToPostgresql:
            if (value == "1e999") value = "Infinity";
            else if (value == "-1e999") value = "-Infinity";
            break;
        case EValueRule::kRealToSqlite:
            if (value == "Infinity") value = "1e999";
            else if (value == "-Infinity") value = "-1e999";
            break;
        case EValueRule::kSame:
        case EValueRule::kBytes:
            break;
    }
}

std::vector<EValueRule> CTargetPlan::RulesFor(const std::string& table,
                                              const std::vector<std::string>& columns) const {
    std::vector<EValueRule> out(columns.size(), EValueRule::kSame);
    const auto found = rules.find(table);
    if (found == rules.end()) return out;
    for (size_t i = 0; i < columns.size(); ++i) {
        const auto rule = found->second.find(columns[i]);
        if (rule != found->second.end()) out[i] = rule->second;
    }
    return out;
}

bool BuildTargetPlan(CDbSession1& session, const CTargetRequest& request, CTargetPlan& plan,
                     std::string& error) {
    plan = CTargetPlan();
    CDbStructure structure;
    if (!session.GetStructure(request.tables, structure)) {
        error = session.GetLastError();
        if (error.empty()) error = "this database cannot describe its tables";
        return false;
    }
    if (!CPlanner(session, request, plan).Build(structure)) {
        error = session.GetLastError();
        if (error.empty()) error = "this database cannot count the values of its columns";
        return false;
    }
    return true;
}

std::string TypeMapText() {
    std::string out;
    for (const EEngine target : {EEngine::kPostgresql, EEngine::kSqlite}) {
        const std::string from = EngineName(target == EEngine::kPostgresql ? EEngine::kSqlite : EEngine::kPostgresql);
        const std::string to = EngineName(target);
        out += (out.empty() ? "" : "\n") + std::string("Types, ") + from + " to " + to +
               " (the first row that matches the column):\n\n| " + from + " | " + to + " |\n|---|---|\n";
        for (const CTypeRule& rule : kTypeRules) {
            if (rule.target != target) continue;
            std::string type = rule.type;
            if (rule.pick == EPick::kWithModifiers || rule.pick == EPick::kLength) type += "(n)";
            if (rule.pick == EPick::kNumeric) type += "(p,s)";
            if (rule.type[0] == '\0') type = rule.pick == EPick::kByValues ? "by the values" : "";
            const std::string note = rule.note;
            const char* between = type.empty() ? "" : rule.pick == EPick::kByValues ? ": " : "; ";
            out += "| " + std::string(rule.shown) + " | " + type + (note.empty() ? "" : between + note) + " |\n";
        }
    }
    return out;
}
