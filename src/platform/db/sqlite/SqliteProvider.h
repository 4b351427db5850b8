// The SQLite provider's entry point for the data source.
#pragma once

#include <string>

class CDbSession1;

// source is a database file path, created when missing, or ":memory:". It
// is always taken as a path, never as a URI. user and password are ignored.
int SqliteConnect(const char* source, const char* user, const char* password,
                  CDbSession1** session, std::string& error);
