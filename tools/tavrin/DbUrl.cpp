#include "DbUrl.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "Commands.h"
#include "KeyFile.h"
#include "ToolText.h"

namespace {

struct CProviderScheme {
    const char* prefix;    // what a URL of this provider starts with
    const char* provider;  // the data source's provider name
    bool server;           // the source is a URI that may need a password
};

// A provider is added here; nothing else in the tool names one.
const CProviderScheme kSchemes[] = {
    {"sqlite:", "sqlite", false},
    {"postgresql://", "postgresql", true},
    {"postgres://", "postgresql", true},
};

const CProviderScheme kBarePath = {"", "sqlite", false};

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string hex = text.substr(i + 1, 2);
            char* end = nullptr;
            const long value = std::strtol(hex.c_str(), &end, 16);
            if (end == hex.c_str() + 2) {
                out += static_cast<char>(value);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The fields of one password file line; false for a comment or a short line.
bool SplitPasswordLine(const std::string& line, std::vector<std::string>& fields) {
    fields.assign(1, "");
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            fields.back() += line[++i];
        } else if (line[i] == ':' && fields.size() < 5) {
            fields.emplace_back();
        } else {
            fields.back() += line[i];
        }
    }
    return fields.size() == 5 && !(line.size() > 0 && line[0] == '#');
}

std::string LoginName() {
    if (const char* user = std::getenv("PGUSER")) return user;
    if (const passwd* entry = ::getpwuid(::getuid())) return entry->pw_name;
    return "";
}

// The password for a server URL: --password-file, else PGPASSWORD, else the
// matching line of the password file. false when a file cannot be used.
bool FindPassword(const std::string& uri, const std::string& passwordFile, CSecretText& password,
                  std::string& error) {
    if (!passwordFile.empty()) {
        if (!ReadPrivateFile(passwordFile, 4096, ToolText::kPasswordFileLoose,
                             ToolText::kPasswordFileUnreadable, password, error)) {
            return false;
        }
        std::string& text = password.Get();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return true;
    }
    if (const char* fromEnvironment = std::getenv("PGPASSWORD")) {
        password.Get() = fromEnvironment;
        return true;
    }
    std::string file;
    if (const char* named = std::getenv("PGPASSFILE")) {
        file = named;
    } else if (const char* home = std::getenv("HOME")) {
        file = std::string(home) + "/.pgpass";
    }
    if (file.empty() || ::access(file.c_str(), F_OK) != 0) return true;
    CSecretText text;
    if (!ReadPrivateFile(file, 1 << 20, ToolText::kPasswordFileLoose,
                         ToolText::kPasswordFileUnreadable, text, error)) {
        return false;
    }
    CServerAddress address = ParseServerUri(uri);
    if (address.host.empty()) address.host = "localhost";
    if (address.port.empty()) address.port = "5432";
    if (address.user.empty()) address.user = LoginName();
    if (address.database.empty()) address.database = address.user;
    password.Get() = FindPasswordLine(text.Get(), address);
    return true;
}

// url for messages: the user information of a URI (which may hold a
// password) is left out.
std::string ShownUrl(const std::string& url) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return DisplayText(url);
    const size_t authorityEnd = url.find_first_of("/?", schemeEnd + 3);
    const size_t at = url.rfind('@', authorityEnd);
    if (at == std::string::npos || at < schemeEnd) return DisplayText(url);
    return DisplayText(url.substr(0, schemeEnd + 3) + url.substr(at + 1));
}

}  // namespace

CServerAddress ParseServerUri(const std::string& uri) {
    CServerAddress address;
    const size_t schemeEnd = uri.find("://");
    std::string rest = schemeEnd == std::string::npos ? uri : uri.substr(schemeEnd + 3);
    const size_t query = rest.find('?');
    if (query != std::string::npos) rest.resize(query);
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    if (slash != std::string::npos) address.database = PercentDecode(rest.substr(slash + 1));
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        authority.erase(0, at + 1);
        const size_t colon = userInfo.find(':');
        address.user = PercentDecode(userInfo.substr(0, colon));
        address.hasPassword = colon != std::string::npos;
    }
    // A bracketed IPv6 host keeps its colons.
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        address.port = authority.substr(colon + 1);
        authority.resize(colon);
    }
    address.host = PercentDecode(authority);
    return address;
}

std::string FindPasswordLine(const std::string& fileText, const CServerAddress& address) {
    const std::string wanted[4] = {address.host, address.port, address.database, address.user};
    size_t begin = 0;
    std::vector<std::string> fields;
    while (begin < fileText.size()) {
        size_t end = fileText.find('\n', begin);
        if (end == std::string::npos) end = fileText.size();
        std::string line = fileText.substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!SplitPasswordLine(line, fields)) continue;
        bool matches = true;
        for (int i = 0; i < 4; ++i) {
            if (fields[i] != "*" && fields[i] != wanted[i]) matches = false;
        }
        if (matches) return fields[4];
    }
    return "";
}

namespace {

// The provider of url and the source string its data source is given; null
// for a URL of no known scheme.
const CProviderScheme* ResolveUrl(const std::string& url, std::string& source) {
    source = url;
    for (const CProviderScheme& scheme : kSchemes) {
        if (!StartsWith(url, scheme.prefix)) continue;
        // A server takes the whole URI; a file path may be written sqlite://PATH.
        if (!scheme.server) {
            source.erase(0, std::string(scheme.prefix).size());
            if (StartsWith(source, "//")) source.erase(0, 2);
        }
        return &scheme;
    }
    return url.find("://") == std::string::npos ? &kBarePath : nullptr;
}

}  // namespace

std::string LocalDatabaseFile(const std::string& url) {
    std::string source;
    const CProviderScheme* scheme = ResolveUrl(url, source);
    return scheme && !scheme->server ? source : "";
}

EConnect ConnectDatabase(const std::string& url, const std::string& passwordFile,
                         CDbConnection& connection, std::string& error) {
    std::string source;
    const CProviderScheme* scheme = ResolveUrl(url, source);
    if (!scheme) {
        error = Format(ToolText::kUnknownScheme, {ShownUrl(url)});
        return EConnect::kUsageError;
    }

    CSecretText password;
    if (scheme->server) {
        if (ParseServerUri(url).hasPassword) {
            error = ToolText::kPasswordInUrl;
            return EConnect::kUsageError;
        }
        if (!FindPassword(url, passwordFile, password, error)) return EConnect::kFailed;
    } else if (!passwordFile.empty()) {
        error = ToolText::kPasswordForSqlite;
        return EConnect::kUsageError;
    }

    CDbDataSource1* dataSource = nullptr;
    if (!DbCreateInstance(DB_KIND_DATA_SOURCE, &dataSource)) {
        error = Format(ToolText::kConnectFailed, {ShownUrl(url), ""});
        return EConnect::kFailed;
    }
    connection.dataSource.Reset(dataSource);
    CDbSession1* session = nullptr;
    if (!dataSource->Connect(scheme->provider, source.c_str(), "", password.Get().c_str()) ||
        !dataSource->CreateSession(&session)) {
        // The data source's texts are its own and the database's (UTF-8).
        error = Format(ToolText::kConnectFailed,
                       {ShownUrl(url), dataSource->GetErrorRecord().message});
        return EConnect::kFailed;
    }
    connection.session.Reset(session);
    return EConnect::kConnected;
}

int OpenDatabase(const std::string& url, const std::string& passwordFile,
                 CDbConnection& connection) {
    std::string error;
    switch (ConnectDatabase(url, passwordFile, connection, error)) {
        case EConnect::kConnected:
            return kExitOk;
        case EConnect::kUsageError:
            PrintError(error);
            return kExitUsage;
        case EConnect::kFailed:
            break;
    }
    PrintError(error);
    return kExitFailed;
}
