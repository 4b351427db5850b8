// The PostgreSQL provider's entry point for the data source.
#pragma once

#include <string>

class CDbSession1;

// source is a libpq connection string or URI; user and password, when not
// empty, are passed beside it as their own parameters. The password is
// never put into an error text. Returns as DbConnectFunction says.
int PgConnect(const char* source, const char* user, const char* password, CDbSession1** session,
              std::string& error);
