// What a database provider offers the data source: opening a session. Each
// provider lives in its own folder and exposes one connect function; the
// data source's provider table names them.
#pragma once

#include <string>

class CDbSession1;

// Opens a connection. On success *session holds one reference for the
// caller and the result is 1. On failure the result is 0, or
// kDbConnectPasswordNeeded when the database asked for a password and none
// was given; *session is left alone and error holds the provider's own
// text, which never contains the password. user and password are never
// null (empty when not given).
inline constexpr int kDbConnectPasswordNeeded = 2;
typedef int (*DbConnectFunction)(const char* source, const char* user, const char* password,
                                 CDbSession1** session, std::string& error);

struct CDbProviderEntry {
    const char* name;           // as passed to CDbDataSource1::Connect
    DbConnectFunction connect;  // null: known, but not built in yet
};
