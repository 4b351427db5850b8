// Database URLs: one table of providers maps a URL to the data source's
// provider name and connection strings. "sqlite:PATH" and a bare PATH open
// an SQLite file; "postgresql://" (or "postgres://") URIs go to the server
// provider, with the password taken from --password-file, else found by
// libpq (PGPASSWORD, the password file), never from the command line.
#pragma once

#include <string>

#include <tavrinscript/TavrinScript.h>

struct CDbConnection {
    CTavrinRef<CDbDataSource1> dataSource;
    CTavrinRef<CDbSession1> session;
};

enum class EConnect { kConnected, kUsageError, kFailed };

// Opens the database of url. On kUsageError and kFailed, error says why
// (never with a password in it).
EConnect ConnectDatabase(const std::string& url, const std::string& passwordFile,
                         CDbConnection& connection, std::string& error);

// The file an SQLite URL names; empty for a server URL.
std::string LocalDatabaseFile(const std::string& url);

// ConnectDatabase for a subcommand: prints why it failed and returns the
// exit status (kExitOk when connected).
int OpenDatabase(const std::string& url, const std::string& passwordFile,
                 CDbConnection& connection);

// What a server URL names.
struct CServerAddress {
    std::string host;
    std::string port;
    std::string database;
    std::string user;
    // A password in the user information or in the query (password=,
    // sslpassword=, the name written with percent escapes or not).
    bool hasPassword = false;
};

// Parses a postgresql:// URI's authority and path (percent escapes decoded).
CServerAddress ParseServerUri(const std::string& uri);
