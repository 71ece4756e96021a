// SPDX-License-Identifier: GPL-3.0-or-later
// clocktest-central against the throwaway PostgreSQL of scripts/test.d/central and a real
// headless Chromium: two benches forward through real forwarders, the pages and the API
// read what they sent through a SELECT-only role.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "central/factory_data.h"
#include "central/factory_server.h"
#include "core/central/central_schema.h"
#include "core/central/forwarder.h"
#include "core/record/record_store.h"
#include "support/central_server.h"
#include "support/headless_browser.h"
#include "support/record_support.h"

namespace {

using namespace clocktest;
using browser_test::HeadlessBrowser;
using central_test::Pg;
using central_test::Server;
using Json = nlohmann::json;

constexpr const char* kXss = "<img src=x onerror=\"document.title='pwned'\">";
constexpr const char* kShared = "CK00000001";  // measured on both benches
constexpr int kOnlineSeconds = 2;

std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An offset that puts the bench's local time near noon now: the test's readings then lie
// in one local day and one shift whenever it runs.
int noonOffsetMin() {
    const int minuteOfDay = static_cast<int>((wallMs() / 60000) % 1440);
    int offset = 12 * 60 - minuteOfDay;
    if (offset < -720) offset += 1440;
    if (offset > 720) offset -= 1440;
    return offset;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs, const std::function<void()>& meanwhile = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (meanwhile) meanwhile();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// A bench: its own record, its units (three readings each; the verdict of the last is the
// unit's), and a real forwarder to the test server.
struct Bench {
    record_test::TempDir dir;
    RecordStore store{dir.path()};
    std::string id;
    std::int64_t t;
    int offset;
    int units = 0, unitsPassed = 0;
    std::unique_ptr<CentralForwarder> forwarder;

    Bench(std::string benchId, std::int64_t startMs, int offsetMin) : id(std::move(benchId)), t(startMs), offset(offsetMin) {
        EXPECT_TRUE(store.open(t).recording);
        store.startSession(record_test::session(t, "COM" + std::to_string(id.size())));
    }
    void unit(const std::string& serial, int channel, bool passes) {
        const char* texts[] = {"+25.0", "-3.5", passes ? "+1.5" : "+30.5"};
        for (int i = 0; i < 3; ++i) {
            const bool pass = i == 1 || (i == 2 && passes);
            auto r = record_test::reading(t += 100, channel, texts[i], pass ? Verdict::Pass : Verdict::Fail,
                                          MeasureMode::Ppm, "20", offset);
            r.unitSerial = serial;
            store.append(r);
        }
        ++units;
        unitsPassed += passes;
        EXPECT_TRUE(store.commit());
    }
    void forward(const std::string& url, const std::string& name) {
        CentralSettings s;
        s.url = url;
        s.benchId = id;
        s.benchName = name;
        s.connectTimeoutMs = s.queryTimeoutMs = 3000;
        s.maxRetryMs = 1000;
        s.pollMs = 50;
        s.heartbeatMs = 200;
        forwarder = std::make_unique<CentralForwarder>(s, store.filePath());
        forwarder->start();
    }
    bool upToDate() {
        forwarder->saveProgress();
        return forwarder->status().state == CentralState::UpToDate;
    }
};

class FactoryView : public ::testing::Test {
protected:
    static inline std::string url, viewerUrl;
    static inline std::unique_ptr<Bench> a, b;
    static inline std::unique_ptr<factory::FactoryServer> server;
    static inline std::thread serving;
    static inline std::unique_ptr<clocktest::testing::TempDir> profile;
    static inline std::unique_ptr<HeadlessBrowser> browser;
    static inline std::string base;

    static void SetUpTestSuite() {
        if (!Server::available()) return;
        url = Server::freshDatabase("factory_view");
        const std::int64_t start = wallMs() - 60'000;
        const int offset = noonOffsetMin();
        a = std::make_unique<Bench>("bench-a", start, offset);
        b = std::make_unique<Bench>("bench-b", start + 30'000, offset);
        // Bench A: 7 units, 5 pass; bench B: 4 units, 1 passes, one with a hostile serial.
        for (int i = 0; i < 7; ++i) a->unit("A" + std::to_string(1000 + i), i % 5 + 1, i < 5);
        for (int i = 0; i < 2; ++i) b->unit("B" + std::to_string(1000 + i), i + 1, false);
        // The shared unit: failed on A first, then passed on B.
        a->unit(kShared, 5, false);
        b->t = std::max(b->t, a->t) + 1000;
        b->unit(kShared, 4, true);
        b->unit(kXss, 3, false);  // B's last FAIL
        a->forward(url, "一号台 <b>A</b>");
        b->forward(url, "二号台 B");
        ASSERT_TRUE(waitUntil([] { return a->upToDate() && b->upToDate(); }, 20000));

        // The view's role may only read (the GRANTs in docs/central.md).
        Pg admin(url);
        admin.exec("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'factory_view') THEN "
                   "CREATE ROLE factory_view LOGIN; END IF; END $$");
        admin.exec("GRANT CONNECT ON DATABASE factory_view TO factory_view");
        admin.exec("GRANT USAGE ON SCHEMA public TO factory_view");
        admin.exec("GRANT SELECT ON ALL TABLES IN SCHEMA public TO factory_view");
        viewerUrl = Server::asUser(url, "factory_view");

        factory::Options o;
        o.dbUrl = viewerUrl;
        o.port = 0;
        o.onlineSeconds = kOnlineSeconds;
        server = std::make_unique<factory::FactoryServer>(o);
        const std::string why = server->prepare();
        ASSERT_EQ(why, "");
        serving = std::thread([] { server->run(); });
        base = "http://127.0.0.1:" + std::to_string(server->port());
        profile = std::make_unique<clocktest::testing::TempDir>("factory_view_browser");
        browser = std::make_unique<HeadlessBrowser>(profile->path());
    }
    static void TearDownTestSuite() {
        browser.reset();
        if (server) server->stop();
        if (serving.joinable()) serving.join();
        server.reset();
        a.reset();
        b.reset();
    }
    void SetUp() override {
        if (!Server::available()) GTEST_SKIP() << Server::why();
        ASSERT_TRUE(server && browser) << "the suite's setup failed";
    }

    static Json get(const std::string& path, int* status = nullptr) {
        httplib::Client c("127.0.0.1", server->port());
        const auto r = c.Get(path);
        if (!r) throw std::runtime_error("no answer for " + path);
        if (status) *status = r->status;
        return Json::parse(r->body);
    }
    static std::string rowText(const std::string& bench, const std::string& cls) {
        const Json v = browser->evaluate("(() => { const r = document.querySelector('#benches tr[data-bench=\"" + bench +
                                         "\"] td." + cls + "'); return r ? r.textContent : null; })()");
        return v.is_string() ? v.get<std::string>() : "(none)";
    }
};

TEST_F(FactoryView, OverviewShowsBothBenchesOnlineWithTheirYieldsByUnit) {
    browser->open(base + "/");
    for (Bench* bench : {a.get(), b.get()}) {
        SCOPED_TRACE(bench->id);
        EXPECT_EQ(rowText(bench->id, "state"), "在线");
        EXPECT_EQ(rowText(bench->id, "units-today"), std::to_string(bench->units));
        EXPECT_EQ(rowText(bench->id, "units-shift"), std::to_string(bench->units));
        char yield[32];
        std::snprintf(yield, sizeof yield, "%.2f%%", 100.0 * bench->unitsPassed / bench->units);
        EXPECT_EQ(rowText(bench->id, "yield-today"), yield);
        EXPECT_EQ(rowText(bench->id, "yield-shift"), yield);
    }
    // A: 8 units, 5 passed; B: 4 units, 1 passed (the shared unit counts on each bench).
    EXPECT_EQ(rowText("bench-a", "yield-today"), "62.50%");
    EXPECT_EQ(rowText("bench-b", "yield-today"), "25.00%");
    // The page is kept live by its script, not by a reload.
    ASSERT_TRUE(waitUntil([] { return browser->evaluate("Number(document.getElementById('updated').dataset.polls) >= 3") == true; }, 5000));

    const Json api = get("/api/v1/benches");
    ASSERT_EQ(api["benches"].size(), 2u);
    EXPECT_EQ(api["benches"][0]["id"], "bench-a");
    EXPECT_EQ(api["benches"][0]["today"]["unit_results"], 8);
    EXPECT_EQ(api["benches"][0]["today"]["unit_results_passed"], 5);
    EXPECT_EQ(api["benches"][0]["today"]["readings"], 24);
    EXPECT_EQ(api["benches"][1]["today"]["failed"], 3 * 2 + 1);
    EXPECT_EQ(api["benches"][1]["last_fail"]["unit_serial"], kXss);
}

TEST_F(FactoryView, AUnitMeasuredOnBothBenchesShowsBothOnItsPageAndInTheApi) {
    int status = 0;
    const Json doc = get(std::string("/api/v1/units/") + kShared, &status);
    EXPECT_EQ(status, 200);
    ASSERT_EQ(doc["measurements"].size(), 6u);
    ASSERT_EQ(doc["results"].size(), 2u);
    EXPECT_EQ(doc["results"][0]["bench"], "bench-a");
    EXPECT_EQ(doc["results"][0]["verdict"], "FAIL");
    EXPECT_EQ(doc["results"][0]["text"], "+30.5");
    EXPECT_EQ(doc["results"][1]["bench"], "bench-b");
    EXPECT_EQ(doc["results"][1]["verdict"], "PASS");
    // The packing station's question: the latest result, on B, passed.
    EXPECT_EQ(doc["latest"]["bench"], "bench-b");
    EXPECT_EQ(doc["latest"]["verdict"], "PASS");
    EXPECT_EQ(doc["latest"]["channel"], 4);

    // The search box takes a scan (with the scanner's trailing CR) and lands on the page.
    browser->open(base + "/");
    browser->evaluate(std::string("document.querySelector('input[name=serial]').value = '") + kShared +
                      "\\r'; document.querySelector('header form').submit(); 0");
    ASSERT_TRUE(waitUntil([] { return browser->evaluate("location.pathname") == std::string("/units/") + kShared; }, 5000));
    ASSERT_TRUE(waitUntil([] { return browser->evaluate("document.readyState") == "complete"; }, 5000));
    const Json benches = browser->evaluate(
        "[...document.querySelectorAll('#results tbody tr')].map(r => r.cells[0].textContent + '|' + r.cells[8].textContent)");
    EXPECT_EQ(benches, Json({"一号台 <b>A</b>|不合格", "二号台 B|合格"}));
    EXPECT_EQ(browser->evaluate("document.querySelectorAll('#measurements tbody tr').length"), 6);
    EXPECT_EQ(browser->evaluate("document.getElementById('verdict').textContent"), "合格，可以出货");

    EXPECT_EQ((get("/api/v1/units/NO-SUCH-UNIT", &status)["found"]), false);
    EXPECT_EQ(status, 404);
}

TEST_F(FactoryView, AHostileSerialAndBenchNameStayText) {
    // Its own page, reached as a link would reach it (percent-encoded).
    std::string encoded;
    for (unsigned char c : std::string(kXss)) {
        if (std::isalnum(c)) {
            encoded += static_cast<char>(c);
            continue;
        }
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        encoded += buf;
    }
    for (const std::string& path : {"/units/" + encoded, std::string("/"), std::string("/benches/bench-b"),
                                    std::string("/benches/bench-a")}) {
        SCOPED_TRACE(path);
        browser->open(base + path);
        // The serial is text: no image element was made, nothing ran, and the text reads
        // exactly as the bench sent it.
        EXPECT_EQ(browser->evaluate("document.querySelectorAll('main img, main b').length"), 0);
        EXPECT_NE(browser->evaluate("document.title"), "pwned");
    }
    browser->open(base + "/units/" + encoded);
    EXPECT_EQ(browser->evaluate("document.getElementById('serial').textContent"), kXss);
    browser->open(base + "/");
    ASSERT_TRUE(waitUntil([] { return browser->evaluate("Number(document.getElementById('updated').dataset.polls) >= 2") == true; }, 5000));
    EXPECT_NE(rowText("bench-b", "last-fail").find(kXss), std::string::npos);
    EXPECT_EQ(browser->evaluate("document.querySelector('tr[data-bench=\"bench-a\"] a').textContent"), "一号台 <b>A</b>");
    EXPECT_EQ(browser->evaluate("document.querySelectorAll('main img, main b').length"), 0);

    // And every answer forbids inline script.
    httplib::Client c("127.0.0.1", server->port());
    for (const char* path : {"/", "/api/v1/benches", "/benches/bench-a"}) {
        const auto r = c.Get(path);
        ASSERT_TRUE(r);
        EXPECT_NE(r->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos) << path;
        EXPECT_EQ(r->get_header_value("Content-Security-Policy").find("unsafe-inline"), std::string::npos) << path;
    }
}

TEST_F(FactoryView, YieldOverDaysCountsReadingsAndUnitResults) {
    const Json benches = get("/api/v1/benches");
    const std::string today = benches["benches"][0]["today"]["day"];
    int status = 0;
    const Json y = get("/api/v1/yield?from=" + today + "&to=" + today, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(y["total"]["readings"], 36);
    EXPECT_EQ(y["total"]["unit_results"], 12);
    EXPECT_EQ(y["total"]["unit_results_passed"], 6);
    EXPECT_EQ(y["total"]["unit_yield_percent"], 50.0);
    // A day with nothing and a malformed range.
    EXPECT_EQ(get("/api/v1/yield?from=2000-01-01&to=2000-01-02")["total"]["readings"], 0);
    for (const char* bad : {"/api/v1/yield?from=2026-02-31&to=2026-03-01", "/api/v1/yield?from=x&to=y",
                            "/api/v1/yield?from=2026-03-01&to=2026-02-01", "/api/v1/yield"}) {
        get(bad, &status);
        EXPECT_EQ(status, 400) << bad;
    }
}

// The unit results worked by hand: the last reading of each unit is +1.5 when it passed
// and +30.5 when it failed. A's eight in production order, then B's four (the shared unit
// on each bench, as the day's yield counts it); across benches they are pooled, and the
// moving ranges are taken within each bench only.
TEST_F(FactoryView, CapabilityAndBenchComparisonFromUnitResults) {
    const std::string today = get("/api/v1/benches")["benches"][0]["today"]["day"];
    const Json doc = get("/api/v1/capability?from=" + today + "&to=" + today + "&mode=PPM&limit=20");
    ASSERT_EQ(doc["groups"].size(), 1u);
    EXPECT_EQ(doc["groups"][0]["unit_results"], 12);
    const std::vector<double> onA = {1.5, 1.5, 1.5, 1.5, 1.5, 30.5, 30.5, 30.5}, onB = {30.5, 30.5, 1.5, 30.5};
    std::vector<double> across = onA;
    across.insert(across.end(), onB.begin(), onB.end());
    EXPECT_EQ(doc["across"]["values"], Json(across));
    EXPECT_EQ(doc["across"]["n"], 12);
    double mean = 0, ss = 0, mr = 0;
    for (double v : across) mean += v / 12;
    for (double v : across) ss += (v - mean) * (v - mean);
    for (const auto* bench : {&onA, &onB})
        for (std::size_t i = 1; i < bench->size(); ++i) mr += std::abs((*bench)[i] - (*bench)[i - 1]) / (7 + 3);
    const double sd = std::sqrt(ss / 11), sigma = mr / 1.128;
    EXPECT_NEAR(doc["across"]["mean"].get<double>(), mean, 1e-9);
    EXPECT_NEAR(doc["across"]["pp"].get<double>(), 40 / (6 * sd), 1e-9);
    EXPECT_NEAR(doc["across"]["ppk"].get<double>(), (20 - mean) / (3 * sd), 1e-9);
    EXPECT_NEAR(doc["across"]["cp"].get<double>(), 40 / (6 * sigma), 1e-9);
    EXPECT_NEAR(doc["across"]["chart"]["upper"].get<double>(), mean + 2.66 * mr, 1e-9);
    ASSERT_EQ(doc["benches"].size(), 2u);
    EXPECT_EQ(doc["benches"][0]["n"], 8);
    EXPECT_EQ(doc["benches"][1]["n"], 4);
    EXPECT_NEAR(doc["benches"][0]["mean"].get<double>(), (5 * 1.5 + 3 * 30.5) / 8, 1e-9);
    EXPECT_NEAR(doc["benches"][1]["sigma_within"].get<double>(), (29.0 + 29.0) / 3 / 1.128, 1e-9);
    const Json& versus = doc["benches"][0]["versus_others"];
    EXPECT_NEAR(versus["difference"].get<double>(), (5 * 1.5 + 3 * 30.5) / 8 - (1.5 + 3 * 30.5) / 4, 1e-9);
    EXPECT_LT(versus["low"].get<double>(), versus["difference"].get<double>());
    EXPECT_GT(versus["high"].get<double>(), versus["difference"].get<double>());
    EXPECT_EQ(doc["comparison"]["benches_compared"], 2);
    EXPECT_DOUBLE_EQ(doc["comparison"]["smallest_difference"].get<double>(), 2.0);

    browser->open(base + "/capability?from=" + today + "&to=" + today + "&group=PPM%7C20");
    EXPECT_EQ(browser->evaluate("document.querySelectorAll('#capability tbody tr').length"), 3);
    EXPECT_EQ(browser->evaluate("document.querySelectorAll('#comparison tbody tr').length"), 2);
    EXPECT_EQ(browser->evaluate("document.querySelectorAll('#imr polyline').length"), 2);
}

// group_day, the sums capability reads, as batches arrive the way a bench sends them: a
// unit's readings split over two batches, a unit measured again later the same day (its
// earlier result leaves the middle of the run), a batch sent twice, a second group; and the
// readings already there when the layout step runs. Each time the row must be the sums of
// the unit results worked out here, and bench_day's counts of units must follow.
TEST(FactorySummaries, UnitResultSumsFollowEveryBatchAndTheUpgrade) {
    if (!Server::available()) GTEST_SKIP() << Server::why();
    Pg pg(Server::freshDatabase("factory_sums"));
    ASSERT_GE(kCentralSchemaVersion, 4);
    const auto step = [&](int k) { pg.exec(std::string("BEGIN;") + kCentralSchemaSteps[k - 1].sql + ";COMMIT"); };
    for (int k = 1; k <= 3; ++k) step(k);
    ASSERT_EQ(std::string(kCentralSchemaSteps[3].file).substr(0, 5), "0004_");
    pg.exec("INSERT INTO benches(id, name) VALUES ('x', 'X');"
            "INSERT INTO sessions(bench, session, started_utc_ms, host, program_version, port, device) "
            "VALUES ('x', 1, 1797163200000, 'h', '0.1.0', 'COM1', '/dev/ttyUSB0')");
    struct R {
        int seq;
        const char* serial;
        double value;
        const char* mode = "PPM";
        const char* verdict = "PASS";
    };
    // One statement per batch, as the forwarder sends them; noon UTC, offset 0: one day.
    const auto batch = [&](std::initializer_list<R> rows) {
        std::string sql = "INSERT INTO readings(bench, session, seq, utc_ms, utc_offset_min, channel, sign_byte, count, mode, "
                          "text, value, limit_text, verdict, unit_serial) VALUES ";
        for (const R& r : rows) {
            const std::string v = std::to_string(r.value);
            sql += (&r == rows.begin() ? "" : ",") + ("('x', 1, " + std::to_string(r.seq) + ", " +
                                                       std::to_string(1797163200000 + r.seq * 1000LL) + ", 0, 1, 43, 0, '" +
                                                       r.mode + "', '" + v + "', " + v + ", '" +
                                                       (std::string(r.mode) == "PPM" ? "20" : "1.5") + "', '" + r.verdict +
                                                       "', '" + r.serial + "')");
        }
        pg.exec(sql + " ON CONFLICT DO NOTHING");
    };
    const auto expect = [&](const std::vector<double>& results, int passed, const char* when) {
        SCOPED_TRACE(when);
        const RunSums want = runSums(results);
        const auto rows = pg.rows("SELECT unit_results, unit_passed, mean, squares, moving_ranges, moving_range_sum, "
                                  "first_value, last_value, min_value, max_value FROM group_day WHERE mode = 'PPM'");
        ASSERT_EQ(rows.size(), 1u);
        const auto& g = rows[0];
        EXPECT_EQ(std::stoul(g[0]), want.count);
        EXPECT_EQ(std::stoi(g[1]), passed);
        EXPECT_NEAR(std::stod(g[2]), want.mean, 1e-12);
        EXPECT_NEAR(std::stod(g[3]), want.squares, 1e-9);
        EXPECT_EQ(std::stoul(g[4]), want.movingRanges);
        EXPECT_NEAR(std::stod(g[5]), want.movingRangeSum, 1e-12);
        EXPECT_EQ(std::stod(g[6]), want.first);
        EXPECT_EQ(std::stod(g[7]), want.last);
        EXPECT_EQ(std::stod(g[8]), want.min);
        EXPECT_EQ(std::stod(g[9]), want.max);
        EXPECT_EQ(pg.value("SELECT count(*) FROM group_day WHERE mode = 'S/D'"), "1");
        // The day's unit counts, which layout 4 reads a (bench, day) at a time: V1 besides.
        EXPECT_EQ(pg.value("SELECT units || ' ' || unit_results || ' ' || unit_passed FROM bench_day"),
                  std::to_string(want.count + 1) + " " + std::to_string(want.count + 1) + " " + std::to_string(passed + 1));
    };

    batch({{1, "U1", 1.0}, {2, "U1", 2.0}, {3, "U2", 5.0}, {4, "U3", -1.0, "PPM", "FAIL"}, {5, "U4", 3.5},
           {6, "U4", 4.0}, {7, "V1", 0.3, "S/D"}});
    step(4);  // the readings already there are summed by the step itself
    expect({2.0, 5.0, -1.0, 4.0}, 3, "summed by the layout step");

    batch({{8, "U5", 7.0}, {9, "U6", 0.0}, {10, "U2", 2.5}});
    expect({2.0, -1.0, 4.0, 7.0, 0.0, 2.5}, 5, "U2 measured again: its first result leaves the middle");
    batch({{11, "U5", 6.0}});
    expect({2.0, -1.0, 4.0, 0.0, 2.5, 6.0}, 5, "U5's second reading came in the next batch");
    batch({{11, "U5", 6.0}, {10, "U2", 2.5}});
    expect({2.0, -1.0, 4.0, 0.0, 2.5, 6.0}, 5, "a batch sent again changes nothing");
}

TEST_F(FactoryView, TheViewRefusesARoleThatCanWrite) {
    Pg admin(url);
    admin.exec("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'factory_writer') THEN "
               "CREATE ROLE factory_writer LOGIN; END IF; END $$");
    admin.exec("GRANT CONNECT ON DATABASE factory_view TO factory_writer");
    admin.exec("GRANT USAGE ON SCHEMA public TO factory_writer");
    admin.exec("GRANT SELECT ON ALL TABLES IN SCHEMA public TO factory_writer");
    admin.exec("GRANT UPDATE ON readings TO factory_writer");
    const struct {
        std::string url;
        std::string refusal;
    } cases[] = {
        {url, "is a superuser"},
        {Server::asUser(url, "factory_writer"), "may change these tables: public.readings"},
    };
    for (const auto& c : cases) {
        factory::Options o;
        o.dbUrl = c.url;
        o.port = 0;
        factory::FactoryServer s(o);
        EXPECT_NE(s.prepare().find(c.refusal), std::string::npos) << c.refusal;
    }
}

TEST_F(FactoryView, BeyondTheLoopbackEveryCallNeedsTheToken) {
    const std::string token = "0123456789abcdef-token";
    {
        factory::Options o;
        o.dbUrl = viewerUrl;
        o.host = "0.0.0.0";
        o.port = 0;
        factory::FactoryServer none(o);
        EXPECT_NE(none.prepare().find("access token"), std::string::npos);
    }
    factory::Options o;
    o.dbUrl = viewerUrl;
    o.host = "0.0.0.0";
    o.port = 0;
    o.token = token;
    factory::FactoryServer lan(o);
    ASSERT_EQ(lan.prepare(), "");
    std::thread t([&] { lan.run(); });
    httplib::Client c("127.0.0.1", lan.port());
    const struct {
        const char* path;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"/api/v1/benches", {}, 401},
        {"/api/v1/units/CK00000001", {}, 401},
        {"/api/v1/yield?from=2026-01-01&to=2026-01-02", {}, 401},
        {"/api/v1/benches", {{"Authorization", "Bearer wrong-token-0123456"}}, 401},
        {"/api/v1/benches", {{"Authorization", "Bearer " + token.substr(0, 10)}}, 401},
        {"/", {}, 303},
        {"/units/CK00000001", {}, 303},
        {"/api/v1/benches", {{"Authorization", "Bearer " + token}}, 200},
        {"/", {{"Cookie", "clocktest_token=" + token}}, 200},
        {"/static/app.js", {}, 200},
    };
    for (const auto& k : cases) {
        const auto r = c.Get(k.path, k.headers);
        ASSERT_TRUE(r) << k.path;
        EXPECT_EQ(r->status, k.status) << k.path;
        if (k.status == 401) {
            EXPECT_EQ(r->body.find("CK00000001\""), std::string::npos);
        }
    }
    // The login form sets the cookie for the browser.
    const auto login = c.Post("/login", "token=" + token, "application/x-www-form-urlencoded");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 303);
    EXPECT_NE(login->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);
    EXPECT_EQ(c.Post("/login", "token=nope", "application/x-www-form-urlencoded")->status, 403);
    lan.stop();
    t.join();
}

// Last: it stops bench B's forwarder.
TEST_F(FactoryView, AStoppedBenchShowsOfflineWithoutAReload) {
    browser->open(base + "/");
    ASSERT_TRUE(waitUntil([] { return rowText("bench-b", "state") == "在线"; }, 5000));
    b->forwarder->stop();
    const auto stopped = std::chrono::steady_clock::now();
    // Offline once silent for the online window; the page polls each second.
    ASSERT_TRUE(waitUntil([] { return rowText("bench-b", "state").rfind("离线", 0) == 0; }, (kOnlineSeconds + 3) * 1000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
    EXPECT_LE(took.count(), (kOnlineSeconds + 2) * 1000);
    EXPECT_EQ(rowText("bench-a", "state"), "在线");  // its heartbeat goes on while it is idle
    EXPECT_EQ(browser->evaluate("document.querySelector('tr[data-bench=\"bench-b\"]').className"), "offline");
}

}  // namespace
