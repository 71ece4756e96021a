// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/central/central_settings.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/app/config_file.h"
#include "core/text/words.h"

namespace clocktest {

namespace {

// Works out which central server a bench uses and under what identity, and makes connection
// strings fit to show. centralSettings takes the address from the environment or the settings and
// fills in the bench's id and name from a chain of fallbacks. serverLabel and withoutSecrets both
// parse the string with libpq through Options, the first to pick out the parts that may be shown,
// the second to find the password to remove. No state is kept between calls.
std::string trimmed(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::string systemHostName() {
    // The array starts zeroed and the last byte is held back from gethostname, so the name is
    // terminated even if it was cut short.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// The libpq options of a connection string, or nullptr when it cannot be read.
struct Options {
    PQconninfoOption* list = nullptr;
    std::string error;
    explicit Options(const std::string& url) {
        char* err = nullptr;
        list = PQconninfoParse(url.c_str(), &err);
        if (err) {
            error = err;
            PQfreemem(err);
        }
    }
    ~Options() { PQconninfoFree(list); }
    // A copy would free the same libpq list twice.
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    std::string get(const char* key) const {
        // libpq ends the list with an entry whose keyword is null; a failed parse leaves list
        // null, and the lookup then returns an empty string.
        for (const PQconninfoOption* o = list; o && o->keyword; ++o)
            if (std::string_view(o->keyword) == key) return o->val ? o->val : "";
        return {};
    }
};

}  // namespace

std::optional<CentralSettings> centralSettings(const char* environmentUrl, const ConfigFile& config,
                                               const std::string& machineIdFile, const std::string& hostName) {
    CentralSettings s;
    // The choice is made before trimming, so a variable holding only spaces still wins over the
    // settings file and means no server.
    if (environmentUrl && *environmentUrl) s.url = trimmed(environmentUrl);
    else s.url = trimmed(config.get("central", "url").value_or(""));
    if (s.url.empty()) return std::nullopt;

    s.benchId = trimmed(config.get("central", "bench_id").value_or(""));
    if (s.benchId.empty()) {
        // A file that cannot be opened leaves id empty, and the host name is tried next.
        std::ifstream in(machineIdFile);
        std::string id;
        std::getline(in, id);
        s.benchId = trimmed(id);
    }
    const std::string host = hostName.empty() ? systemHostName() : hostName;
    if (s.benchId.empty()) s.benchId = host;  // no machine id (a container): the name must do
    s.benchName = trimmed(config.get("central", "bench_name").value_or(""));
    // Without a host name the id doubles as the name.
    if (s.benchName.empty()) s.benchName = host.empty() ? s.benchId : host;
    return s;
}

std::optional<CentralSettings> centralSettingsFromEnvironment() {
    return centralSettings(std::getenv("CLOCKTEST_CENTRAL"), ConfigFile::load(ConfigFile::defaultPath()));
}

std::string serverLabel(const std::string& url, std::string* why, const std::string& localHost) {
    const Options options(url);
    if (!options.list) {
        // libpq's own words may quote the string, password and all: not passed on.
        if (why) *why = translate("CentralSettings", "连接地址写得不对");
        return {};
    }
    std::string host = options.get("host");
    // A string may give only the numeric address, which then stands in for the host.
    if (host.empty()) host = options.get("hostaddr");
    const std::string port = options.get("port");
    const std::string user = options.get("user");
    const std::string dbname = options.get("dbname");
    std::string label;
    if (!user.empty()) label += user + "@";
    // A socket directory in brackets, so its slashes are not read as the database's.
    label += host.empty() ? localHost : host.front() == '/' ? "[" + host + "]" : host;
    if (!port.empty()) label += ":" + port;
    if (!dbname.empty()) label += "/" + dbname;
    return label;
}

std::string withoutSecrets(std::string message, const std::string& url) {
    // Parsing yields the password decoded, the form in which a message could quote it apart from
    // the URI.
    const Options options(url);
    // The whole string first: its password may be written percent-encoded there.
    const std::string secrets[] = {url, options.list ? options.get("password") : std::string()};
    for (const std::string& secret : secrets) {
        // An empty string is found at every position, so the loop below would not end.
        if (secret.empty()) continue;
        // The search goes on after the three asterisks; otherwise a password of "*" would be found
        // again in its own replacement.
        for (auto at = message.find(secret); at != std::string::npos; at = message.find(secret, at + 3))
            message.replace(at, secret.size(), "***");
    }
    return message;
}

}  // namespace clocktest
