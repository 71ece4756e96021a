// SPDX-License-Identifier: GPL-3.0-or-later
// clocktest-central: the factory view of the central database, as web pages and a JSON
// API. Reads only; refuses a database role that could write.

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "central/factory_server.h"
#include "core/app/config_file.h"
#include "core/central/central_settings.h"

namespace {

// Printed as it stands by --help, so the defaults it names have to be kept in step by hand with
// main and factory::Options: the listening address, the 30 seconds and the three shift starts.
constexpr const char* kHelp = R"(Usage: clocktest-central [--db URI] [--listen ADDR:PORT] [--config FILE]
                         [--online-seconds N] [--shifts HH:MM,...]

Serves the factory view of the central database: every bench's state and yield, a page
per bench and per unit, and the JSON API under /api/v1/.

  --db URI            libpq connection string of a role that may only SELECT (default:
                      [factory] db= of the settings file, else CLOCKTEST_CENTRAL, else
                      [central] url=, as the benches find the server)
  --listen ADDR:PORT  where to listen (default 127.0.0.1:8620). Beyond this computer
                      (e.g. 0.0.0.0:8620) every page and API call needs the access token
                      [factory] token= of the settings file, 16 characters or more
  --config FILE       the settings file (default ~/.config/clocktest/clocktest.conf)
  --online-seconds N  a bench with no reading nor heartbeat for N s is offline (default 30;
                      benches send a heartbeat every 10 s)
  --shifts LIST       the shifts' start times, bench-local (default 06:00,14:00,22:00)
  --help              this text
)";

// Prints the reason and hands back the exit status, so main can end with return fail(...). The
// status is 2 for a wrong argument, an unreadable settings file and a refused start alike.
int fail(const std::string& why) {
    std::cerr << "clocktest-central: " << why << "\n";
    return 2;
}

}  // namespace

// The whole command line is read before the settings file, because --config may stand anywhere on
// it; the file then fills what the line left empty. The start has a fixed order: block the
// signals, prepare(), start the stopper thread, run().
int main(int argc, char** argv) {
    using namespace clocktest;
    factory::Options options;
    std::string dbUrl, listen = "127.0.0.1:8620", configPath, shifts;
    int onlineSeconds = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the value, so the loop does not take it for an option. It exits by itself,
        // since a lambda cannot return from main.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "clocktest-central: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            return 0;
        } else if (a == "--db") {
            dbUrl = value();
        } else if (a == "--listen") {
            listen = value();
        } else if (a == "--config") {
            configPath = value();
        } else if (a == "--online-seconds") {
            const std::string v = value();
            // atoi gives 0 for text that does not begin with a number, so the lower bound refuses
            // that too.
            onlineSeconds = std::atoi(v.c_str());
            if (onlineSeconds < 1 || onlineSeconds > 86400) return fail("--online-seconds takes 1 to 86400");
        } else if (a == "--shifts") {
            shifts = value();
        } else {
            return fail("unknown argument " + a + " (see --help)");
        }
    }
    const ConfigFile config = ConfigFile::load(configPath.empty() ? ConfigFile::defaultPath() : std::filesystem::path(configPath));
    if (!config.error().empty()) return fail("the settings file cannot be read: " + config.error());
    // Each source is asked only while dbUrl is still empty: --db, then [factory] db=, then what
    // centralSettings makes of CLOCKTEST_CENTRAL and the file.
    if (dbUrl.empty()) dbUrl = config.get("factory", "db").value_or("");
    if (dbUrl.empty()) {
        if (const auto central = centralSettings(std::getenv("CLOCKTEST_CENTRAL"), config)) dbUrl = central->url;
    }
    if (dbUrl.empty()) return fail("no central database named: give --db URI or [factory] db= in the settings file");
    const auto where = factory::parseListen(listen);
    if (!where) return fail("--listen takes ADDR:PORT, e.g. 127.0.0.1:8620 or 0.0.0.0:8620");
    // With neither source given, the default shifts in Options stay. The dereference below holds
    // because an empty shifts gets here only when the file has the key.
    if (!shifts.empty() || config.get("factory", "shifts")) {
        const auto parsed = factory::parseShifts(shifts.empty() ? *config.get("factory", "shifts") : shifts);
        if (!parsed) return fail("shifts are start times as 06:00,14:00,22:00");
        options.shiftStartsMin = *parsed;
    }
    options.dbUrl = dbUrl;
    options.host = where->first;
    options.port = where->second;
    options.onlineSeconds = onlineSeconds;
    options.token = config.get("factory", "token").value_or("");

    // SIGINT and SIGTERM are taken by a thread of their own (every other thread blocks
    // them), which ends the server: no work in a signal handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A new thread inherits its creator's signal mask, so this has to come before the server and
    // the stopper exist; a thread left unblocked could take SIGTERM and end the process by the
    // default action.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    factory::FactoryServer server(options);
    const std::string why = server.prepare();
    // Leaves before the stopper is started: destroying a std::thread that was never joined would
    // terminate the program.
    if (!why.empty()) return fail(why);
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    });
    const std::string shown = where->first.find(':') != std::string::npos ? "[" + where->first + "]" : where->first;
    std::cout << "clocktest-central: serving " << serverLabel(dbUrl) << " at http://" << shown << ":" << server.port()
              << "/" << (factory::isLoopback(where->first) ? "" : " (access token required)") << std::endl;
    server.run();
    // Wakes the stopper when the server ended for another reason.
    pthread_kill(stopper.native_handle(), SIGTERM);
    // The stopper's lambda refers to server and stopSignals, so it must have ended before main's
    // locals are destroyed.
    stopper.join();
    return 0;
}
