// Dumps for another engine: the definitions of a database's tables written
// in the target engine's SQL from the structure the source's catalogue
// describes (CDbSession1::GetStructure), the one table that maps the types
// both ways, and the changes that make each value the target's own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <tavrinscript/TavrinScript.h>

enum class EEngine { kSqlite, kPostgresql };

// "SQLite" or "PostgreSQL", as messages name the engine.
const char* EngineName(EEngine engine);
// engine := the engine a --target value ("sqlite", "postgresql") names.
bool ParseEngine(const std::string& name, EEngine& engine);

// How a value read from the source is written for the target.
enum class EValueRule {
    kSame,
    kBooleanToPostgresql,  // 1 and 0 as true and false
    kBooleanToSqlite,      // t and f as 1 and 0
    kRealToPostgresql,     // SQLite's infinities 1e999 and -1e999 as Infinity and -Infinity
    kRealToSqlite,         // Infinity and -Infinity as 1e999 and -1e999
    kBytes,                // every value as the bytes of its text, in a BLOB block
};

// value := what the target takes for it under rule (kBytes changes nothing).
void ApplyValueRule(EValueRule rule, std::string& value);

struct CTargetPlan {
    std::vector<std::string> tables;  // in the order their rows load
    CDbSchemaScript schema;           // the target's statements; drop only with clean
    // Choices made from the values that a user should know of, one line each.
    std::vector<std::string> notes;
    // What the target cannot take, one line each: the object and why.
    std::vector<std::string> untranslatable;
    // Per table: column name -> rule, for columns whose rule is not kSame.
    std::map<std::string, std::map<std::string, EValueRule>> rules;

    // The rules of columns (a cursor's column names), in their order.
    std::vector<EValueRule> RulesFor(const std::string& table,
                                     const std::vector<std::string>& columns) const;
};

struct CTargetRequest {
    EEngine source = EEngine::kSqlite;
    EEngine target = EEngine::kPostgresql;
    std::vector<std::string> tables;  // empty: all, with views and other objects
    bool dataOnly = false;            // no definitions; the positions of keys still follow the rows
    bool clean = false;               // drop what the script creates first
};

// plan := what a dump of session's tables for the target holds. false with
// error set when the structure cannot be read. What cannot be translated is
// listed in plan.untranslatable and left out of the statements; the caller
// decides whether that is allowed.
bool BuildTargetPlan(CDbSession1& session, const CTargetRequest& request, CTargetPlan& plan,
                     std::string& error);

// The type map, both ways, as the help shows it.
std::string TypeMapText();

// The dump command's side (TargetPlan.cpp).
struct CDumpOptions;

// request := the engines of a dump with options.target; false when the dump
// writes for the source's own engine (no --target, or the same engine).
bool DumpTranslates(const CDumpOptions& options, CTargetRequest& request);
// Plans a dump for request.target. Returns an exit status, having printed
// why when it is not kExitOk: what cannot be translated fails the dump,
// each object named, unless --skip-untranslatable, which lists it instead.
int PlanTargetDump(CDbSession1& session, const CDumpOptions& options, const CTargetRequest& request,
                   CTargetPlan& plan);
// The plan's notes and what it left out, as "Comment" lines for the script's header.
std::vector<std::string> TargetComments(const CTargetPlan& plan);
