#include "DbUrl.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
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

// The empty prefix would match every URL in StartsWith, so this entry stays out of kSchemes and
// ResolveUrl falls back to it last.
const CProviderScheme kBarePath = {"", "sqlite", false};

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both characters after the % must exist: in "a%4" the test fails and the % is copied as
        // it stands, while "%40" becomes an '@'.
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

// A query parameter of a server URI that carries a secret: libpq's own
// password and the passphrase of the client's key.
bool IsSecretParameter(const std::string& name) {
    std::string lower;
    for (const char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "password" || lower == "sslpassword";
}

// The password given with --password-file. Without one, none is passed,
// so that libpq finds it as it always does (PGPASSWORD, the password file
// matched against every part of the address, however it was given). false
// when the file cannot be used.
bool ReadPassword(const std::string& passwordFile, CSecretText& password, std::string& error) {
    if (passwordFile.empty()) return true;
    if (!ReadPrivateFile(passwordFile, 4096, ToolText::kPasswordFileLoose,
                         ToolText::kPasswordFileUnreadable, password, error)) {
        return false;
    }
    std::string& text = password.Get();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return true;
}

// The terminal's settings while a password is typed, for the handler that
// gives them back when a signal ends the prompt.
termios g_typedTerminal{};
struct sigaction g_oldInterrupt {};
struct sigaction g_oldTerminate {};

void RestoreTerminalAndResignal(int signal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_typedTerminal);
    ::sigaction(SIGINT, &g_oldInterrupt, nullptr);
    ::sigaction(SIGTERM, &g_oldTerminate, nullptr);
    ::raise(signal);  // taken by the earlier handling once this returns
}

// The terminal does not show what is typed while it lives; a Ctrl-C or
// SIGTERM meanwhile gives the echo back before its usual handling.
class CEchoOff {
public:
    explicit CEchoOff(const termios& settings) {
        g_typedTerminal = settings;
        struct sigaction action {};
        action.sa_handler = RestoreTerminalAndResignal;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        ::sigaction(SIGINT, &action, &g_oldInterrupt);
        ::sigaction(SIGTERM, &action, &g_oldTerminate);
        termios silent = settings;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        silent.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    ~CEchoOff() {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_typedTerminal);
        ::sigaction(SIGINT, &g_oldInterrupt, nullptr);
        ::sigaction(SIGTERM, &g_oldTerminate, nullptr);
    }
    CEchoOff(const CEchoOff&) = delete;
    CEchoOff& operator=(const CEchoOff&) = delete;
};

// Asks for a password on the terminal, as psql and pg_dump do, without
// showing it. false, with nothing asked, when the standard input or error
// is not a terminal; false too when nothing was typed.
bool PromptPassword(const std::string& prompt, CSecretText& password) {
    termios settings{};
    if (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO) ||
        ::tcgetattr(STDIN_FILENO, &settings) != 0) {
        return false;
    }
    std::string& text = password.Get();
    text.clear();
    {
        const CEchoOff echoOff(settings);
        if (::write(STDERR_FILENO, prompt.data(), prompt.size()) < 0) return false;
        char c = 0;
        while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n' && text.size() < 4096) text += c;
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return !text.empty();
}

// url for messages: the user information of a URI (which may hold a
// password) is left out, and the value of every query parameter that
// carries a secret is hidden.
std::string ShownUrl(const std::string& url) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return DisplayText(url);
    std::string shown = url;
    const size_t authorityEnd = shown.find_first_of("/?", schemeEnd + 3);
    const size_t at = shown.rfind('@', authorityEnd);
    if (at != std::string::npos && at > schemeEnd) shown.erase(schemeEnd + 3, at + 1 - (schemeEnd + 3));
    const size_t query = shown.find('?');
    if (query != std::string::npos) {
        std::string rebuilt = shown.substr(0, query + 1);
        size_t begin = query + 1;
        while (begin <= shown.size()) {
            size_t end = shown.find('&', begin);
            if (end == std::string::npos) end = shown.size();
            const std::string parameter = shown.substr(begin, end - begin);
            const size_t equals = parameter.find('=');
            if (equals != std::string::npos && IsSecretParameter(PercentDecode(parameter.substr(0, equals))))
                rebuilt += parameter.substr(0, equals) + "=***";
            else
                rebuilt += parameter;
            if (end < shown.size()) rebuilt += '&';
            begin = end + 1;
        }
        shown = rebuilt;
    }
    return DisplayText(shown);
}

}  // namespace

CServerAddress ParseServerUri(const std::string& uri) {
    CServerAddress address;
    const size_t schemeEnd = uri.find("://");
    std::string rest = schemeEnd == std::string::npos ? uri : uri.substr(schemeEnd + 3);
    const size_t query = rest.find('?');
    if (query != std::string::npos) {
        // A parameter name may be written with percent escapes
        // (?pass%77ord=), which libpq decodes.
        size_t begin = query + 1;
        while (begin < rest.size()) {
            size_t end = rest.find('&', begin);
            if (end == std::string::npos) end = rest.size();
            const std::string parameter = rest.substr(begin, end - begin);
            if (IsSecretParameter(PercentDecode(parameter.substr(0, parameter.find('=')))))
                address.hasPassword = true;
            begin = end + 1;
        }
        rest.resize(query);
    }
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    if (slash != std::string::npos) address.database = PercentDecode(rest.substr(slash + 1));
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        authority.erase(0, at + 1);
        const size_t colon = userInfo.find(':');
        address.user = PercentDecode(userInfo.substr(0, colon));
        address.hasPassword = address.hasPassword || colon != std::string::npos;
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
        if (!ReadPassword(passwordFile, password, error)) return EConnect::kFailed;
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
    bool connected = dataSource->Connect(scheme->provider, source.c_str(), "", password.Get().c_str());
    // A password that the server asks for and that was not given is asked
    // for on the terminal, once; without one the failure stands.
    if (!connected && dataSource->IsPasswordNeeded() && password.Get().empty() &&
        PromptPassword(Format(ToolText::kPasswordPrompt, {ShownUrl(url)}), password)) {
        connected = dataSource->Connect(scheme->provider, source.c_str(), "", password.Get().c_str());
    }
    if (!connected || !dataSource->CreateSession(&session)) {
        // The data source's texts are its own and the database's (UTF-8).
        error = Format(ToolText::kConnectFailed,
                       {ShownUrl(url), dataSource->GetErrorRecord().message});
        return EConnect::kFailed;
    }
    connection.session.Reset(session);
    return EConnect::kConnected;
}

// ConnectDatabase only fills error; it is printed here, so a caller can return the status without
// a message of its own.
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
