// SPDX-License-Identifier: GPL-3.0-or-later
// clocktest-central against the throwaway PostgreSQL of scripts/test.d/central and a real
// headless Chromium: two benches forward through real forwarders, the pages and the API
// read what they sent through a SELECT-only role.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "central/factory_data.h"
#include "central/factory_db.h"
#include "core/text/calendar.h"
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
constexpr const char* kReference = "REF<img src=x onerror=\"document.title='pwned'\">";  // bench A's reference clock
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
    void unit(const std::string& serial, int channel, bool passes, BenchFlag flag = BenchFlag::None) {
        const char* texts[] = {"+25.0", "-3.5", passes ? "+1.5" : "+30.5"};
        for (int i = 0; i < 3; ++i) {
            const bool pass = i == 1 || (i == 2 && passes);
            auto r = record_test::reading(t += 100, channel, texts[i], pass ? Verdict::Pass : Verdict::Fail,
                                          MeasureMode::Ppm, "20", offset);
            r.unitSerial = serial;
            r.benchFlag = flag;
            store.append(r);
        }
        ++units;
        unitsPassed += passes;
        EXPECT_TRUE(store.commit());
    }
    // A check of the channel's reference clock: never a unit, whatever its verdict.
    void check(int channel, double bias, bool passes) {
        auto r = record_test::reading(t += 100, channel, passes ? "+0.3" : "+26.0", passes ? Verdict::Pass : Verdict::Fail,
                                      MeasureMode::Ppm, "20", offset);
        r.unitSerial = kReference;
        r.benchFlag = passes ? BenchFlag::CheckPass : BenchFlag::CheckFail;
        r.checkBias = bias;
        store.append(r);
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
        // A checks its channels against a reference clock: channel 1 twice, passed (bias
        // +0.25 and +0.75 ppm), channels 5 and 2 failed (-3 and -2.5 ppm, FAIL readings).
        // No check is a unit: every count below holds the units alone.
        a->check(1, 0.25, true);
        for (int i = 0; i < 7; ++i) a->unit("A" + std::to_string(1000 + i), i % 5 + 1, i < 5);
        a->check(1, 0.75, true);
        for (int i = 0; i < 2; ++i) b->unit("B" + std::to_string(1000 + i), i + 1, false);
        // The shared unit: failed on A first, on channel 5 after its failed check, then
        // passed on B.
        a->check(5, -3.0, false);
        a->unit(kShared, 5, false, BenchFlag::AfterFailedCheck);
        a->check(2, -2.5, false);  // A's last FAIL reading, but not a unit's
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
    // A's last FAIL is its last failed unit, not the failed check after it.
    EXPECT_EQ(api["benches"][0]["last_fail"]["unit_serial"], kShared);
    EXPECT_EQ(api["benches"][0]["last_fail"]["channel"], 5);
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
                                    std::string("/benches/bench-a"), std::string("/checks")}) {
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

// Bench A's checks, per channel and day, in the API and on the page: channel 1 twice
// passed (+0.25, +0.75: mean +0.5), channels 2 and 5 once failed; the three readings of
// the shared unit on channel 5 were taken after its failed check. B checked nothing.
TEST_F(FactoryView, TheChecksPageShowsEachBenchsBiasPerChannelAndDay) {
    const std::string today = get("/api/v1/benches")["benches"][0]["today"]["day"];
    int status = 0;
    const Json doc = get("/api/v1/checks?from=" + today + "&to=" + today, &status);
    ASSERT_EQ(status, 200);
    ASSERT_EQ(doc["benches"].size(), 2u);
    const Json& onA = doc["benches"][0];
    EXPECT_EQ(onA["bench"], "bench-a");
    EXPECT_EQ(onA["name"], "一号台 <b>A</b>");
    EXPECT_EQ(onA["checks"], 4);
    EXPECT_EQ(onA["failed"], 2);
    EXPECT_EQ(onA["unverified_readings"], 3);
    ASSERT_EQ(onA["channels"].size(), 3u);
    const struct {
        int channel, checks, failed;
        double mean, min, max, last;
        bool lastPassed;
    } want[] = {{1, 2, 0, 0.5, 0.25, 0.75, 0.75, true}, {2, 1, 1, -2.5, -2.5, -2.5, -2.5, false},
                {5, 1, 1, -3.0, -3.0, -3.0, -3.0, false}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(want[i].channel);
        const Json& c = onA["channels"][i];
        EXPECT_EQ(c["channel"], want[i].channel);
        EXPECT_EQ(c["mode"], "PPM");
        ASSERT_EQ(c["days"].size(), 1u);
        const Json& d = c["days"][0];
        EXPECT_EQ(d["day"], today);
        EXPECT_EQ(d["checks"], want[i].checks);
        EXPECT_EQ(d["failed"], want[i].failed);
        EXPECT_NEAR(d["mean_bias"].get<double>(), want[i].mean, 1e-6);
        EXPECT_NEAR(d["min_bias"].get<double>(), want[i].min, 1e-6);
        EXPECT_NEAR(d["max_bias"].get<double>(), want[i].max, 1e-6);
        EXPECT_NEAR(d["last_bias"].get<double>(), want[i].last, 1e-6);
        EXPECT_EQ(d["last_passed"], want[i].lastPassed);
        EXPECT_EQ(d["last_reference"], kReference);
    }
    EXPECT_EQ(doc["benches"][1]["checks"], 0);
    EXPECT_EQ(doc["benches"][1]["channels"].size(), 0u);
    // The yield API says what it left out and how many units were read unverified.
    const Json y = get("/api/v1/yield?from=" + today + "&to=" + today);
    EXPECT_EQ(y["total"]["readings"], 36);
    EXPECT_EQ(y["total"]["checks"], 4);
    EXPECT_EQ(y["total"]["unverified_readings"], 3);
    for (const char* bad : {"/api/v1/checks?from=2026-02-31&to=2026-03-01", "/api/v1/checks?from=x"}) {
        get(bad, &status);
        EXPECT_EQ(status, 400) << bad;
    }

    browser->open(base + "/checks?from=" + today + "&to=" + today);
    const Json rows = browser->evaluate(
        "[...document.querySelectorAll('#checks tbody tr')].map(r => [...r.cells].map(c => c.textContent).join('|'))");
    ASSERT_EQ(rows.size(), 3u) << rows.dump();
    const std::string ref = kReference;
    EXPECT_EQ(rows[0], "一号台 <b>A</b>|1|PPM|" + today + "|2|0|+0.500|+0.250|+0.750|+0.750 " + ref + " 通过");
    EXPECT_EQ(rows[2], "一号台 <b>A</b>|5|PPM|" + today + "|1|1|-3.000|-3.000|-3.000|-3.000 " + ref + " 未通过");
    // The chart: bench A's PPM checks, a series per channel, each day's mean a point.
    EXPECT_EQ(browser->evaluate("document.querySelectorAll('svg.bias').length"), 1);
    EXPECT_EQ(browser->evaluate("document.querySelector('svg.bias').dataset.bench"), "bench-a");
    EXPECT_EQ(browser->evaluate("document.querySelectorAll('svg.bias circle').length"), 3);
    EXPECT_EQ(browser->evaluate("document.querySelector('.unverified[data-bench=\"bench-a\"]').textContent"), "3");
    EXPECT_EQ(browser->evaluate("document.querySelectorAll('main img, main b').length"), 0);
    EXPECT_NE(browser->evaluate("document.title"), "pwned");
    // Without a period: the last 30 days, today among them.
    browser->open(base + "/checks");
    EXPECT_EQ(browser->evaluate("document.querySelectorAll('#checks tbody tr').length"), 3);

    // The bench's day lists its units only; the reference clock's page lists its checks but
    // no result to ship.
    browser->open(base + "/benches/bench-a");
    EXPECT_EQ(browser->evaluate("document.querySelectorAll('#units tbody tr').length"), 8);
    EXPECT_EQ(browser->evaluate("document.querySelector('#units').textContent.includes('REF')"), false);
    std::string encoded;
    for (unsigned char ch : ref) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", ch);
        encoded += std::isalnum(ch) ? std::string(1, static_cast<char>(ch)) : std::string(buf);
    }
    const Json unit = get("/api/v1/units/" + encoded, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(unit["measurements"].size(), 4u);
    EXPECT_EQ(unit["measurements"][0]["check"], true);
    EXPECT_EQ(unit["results"].size(), 0u);
    EXPECT_TRUE(unit["latest"].is_null());
    browser->open(base + "/units/" + encoded);
    EXPECT_EQ(browser->evaluate("document.getElementById('verdict').textContent"), "这是参考钟：只有核查读数，不是产品。");
    EXPECT_EQ(browser->evaluate("document.querySelectorAll('#measurements tbody tr').length"), 4);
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

// A factory's readings with checks among them, as FactorySummaries sends them: two benches
// (y's local day is ten hours ahead, so its afternoon readings in UTC cross its midnight),
// three days, five channels. Among each of the first two days' 42 readings of a bench seven
// are checks of the channel's reference clock (one in S/D, the last of the day failed with
// a FAIL verdict); the third day has none. Every eleventh product reading was taken on a
// channel whose check failed or is overdue.
struct MixedReading {
    std::string bench;
    int seq;
    std::int64_t utcMs;
    int offset;
    int channel;
    std::string mode, limit, serial;  // serial "" for none
    double value;
    bool pass;
    std::string flag;  // "" for none
    double bias;
    bool check() const { return flag == "check_pass" || flag == "check_fail"; }
};

std::vector<MixedReading> mixedReadings() {
    std::vector<MixedReading> out;
    constexpr std::int64_t kNoon = 1797163200000;  // 2026-12-13 12:00 UTC
    for (const auto& [bench, offset] : {std::pair<std::string, int>{"x", 0}, std::pair<std::string, int>{"y", 600}}) {
        int seq = 0;
        for (int day = 0; day < 3; ++day)
            for (int i = 0; i < 42; ++i) {
                MixedReading r{bench, ++seq, kNoon + day * 86'400'000LL + i * 300'000LL, offset, i % 5 + 1, "PPM", "20", "",
                               0.0, true, "", 0.0};
                if (day < 2 && (i % 7 == 3 || i == 41)) {
                    r.pass = i % 2 == 0;
                    r.flag = r.pass ? "check_pass" : "check_fail";
                    r.bias = ((i * 37 + day * 5) % 11 - 5) / 16.0;
                    r.value = r.pass ? r.bias : 25.0 + r.bias;
                    r.serial = "REF-" + std::to_string(r.channel);
                    if (r.channel == 5) {
                        r.mode = "S/D";
                        r.limit = "1.5";
                    }
                } else {
                    r.value = ((i * 13) % 17 - 8) * 1.5;
                    r.pass = std::abs(r.value) <= 10.0;
                    if (i % 13 != 0) r.serial = "U" + bench + std::to_string(day) + "-" + std::to_string(i / 3);
                    if (i % 11 == 5) r.flag = i % 2 ? "after_failed_check" : "check_overdue";
                }
                out.push_back(r);
            }
    }
    return out;
}

// A fresh database at the layout steps first…last (from 1), with benches x and y.
std::string factoryAtSteps(const std::string& name, int first, int last) {
    const std::string url = Server::freshDatabase(name);
    Pg pg(url);
    for (int k = first; k <= last; ++k) pg.exec(std::string("BEGIN;") + kCentralSchemaSteps[k - 1].sql + ";COMMIT");
    for (const char* b : {"x", "y"})
        pg.exec(std::string("INSERT INTO benches(id, name) VALUES ('") + b + "', '" + b + "');" +
                "INSERT INTO sessions(bench, session, started_utc_ms, host, program_version, port, device) VALUES ('" + b +
                "', 1, 1797163200000, 'h', '0.1.0', 'COM1', '/dev/ttyUSB0')");
    return url;
}

void layoutSteps(Pg& pg, int first, int last) {
    for (int k = first; k <= last; ++k) pg.exec(std::string("BEGIN;") + kCentralSchemaSteps[k - 1].sql + ";COMMIT");
}

// The step that leaves checks out of the sums, by its file's name (its number depends on
// the steps before it).
int checksApartStep() {
    for (int k = 1; k <= kCentralSchemaVersion; ++k)
        if (std::string(kCentralSchemaSteps[k - 1].file).find("_checks_apart.sql") != std::string::npos) return k;
    return 0;
}

// The readings of one bench, one INSERT per batch of 13 as a forwarder sends them; the
// flag and bias columns only where the layout has them.
void sendBatches(Pg& pg, const std::vector<MixedReading>& rows, bool flags, bool withChecks = true) {
    std::map<std::string, std::vector<const MixedReading*>> byBench;
    for (const auto& r : rows)
        if (withChecks || !r.check()) byBench[r.bench].push_back(&r);
    const auto quoted = [](const std::string& s) { return s.empty() ? std::string("NULL") : "'" + s + "'"; };
    for (const auto& [bench, list] : byBench)
        for (std::size_t from = 0; from < list.size(); from += 13) {
            std::string sql = "INSERT INTO readings(bench, session, seq, utc_ms, utc_offset_min, channel, sign_byte, count, mode, "
                              "text, value, limit_text, verdict, unit_serial" +
                              std::string(flags ? ", bench_flag, check_bias" : "") + ") VALUES ";
            for (std::size_t i = from; i < std::min(list.size(), from + 13); ++i) {
                const MixedReading& r = *list[i];
                char v[32], b[32];
                std::snprintf(v, sizeof v, "%.6f", r.value);
                std::snprintf(b, sizeof b, "%.6f", r.bias);
                sql += (i > from ? ",(" : "(") + quoted(r.bench) + ", 1, " + std::to_string(r.seq) + ", " +
                       std::to_string(r.utcMs) + ", " + std::to_string(r.offset) + ", " + std::to_string(r.channel) +
                       ", 43, 0, " + quoted(r.mode) + ", " + quoted(v) + ", " + v + ", " + quoted(r.limit) + ", " +
                       (r.pass ? "'PASS'" : "'FAIL'") + ", " + quoted(r.serial);
                if (flags) sql += ", " + quoted(r.flag) + ", " + (r.check() ? std::string(b) : "NULL");
                sql += ")";
            }
            pg.exec(sql + " ON CONFLICT DO NOTHING");
        }
}

// Every yield, unit and group sum, as text (the group sums to nine decimals: summed in
// another order they may differ in the last bit), and each bench's last FAIL.
std::vector<std::string> productSums(Pg& pg) {
    std::vector<std::string> out;
    for (const char* q :
         {"SELECT 'bench_day', d::text FROM bench_day d ORDER BY 2", "SELECT 'unit_day', u::text FROM unit_day u ORDER BY 2",
          "SELECT 'group_day', bench, day, mode, limit_text, unit_results, unit_passed, round(mean::numeric, 9), "
          "round(squares::numeric, 9), moving_ranges, round(moving_range_sum::numeric, 9), first_value, last_value, "
          "min_value, max_value FROM group_day ORDER BY 2, 3, 4, 5",
          "SELECT 'last_fail', bench, last_fail_utc_ms, last_fail_channel, last_fail_text, last_fail_serial FROM bench_latest "
          "ORDER BY 2",
          "SELECT 'yield_per_bench_day', y::text FROM yield_per_bench_day y ORDER BY 2"})
        for (const auto& r : pg.rows(q)) {
            std::string line;
            for (const auto& f : r) line += f + "|";
            out.push_back(line);
        }
    return out;
}

// The checks' sums per bench, channel, day and mode as the view reads them, and the same
// worked out from the readings themselves.
std::vector<std::vector<std::string>> checkSums(Pg& pg) {
    return pg.rows("SELECT bench, channel, day, mode, checks, failed, biases, round((bias_sum / nullif(biases, 0))::numeric, 9), "
                   "min_bias, max_bias, last_utc_ms, last_bias, last_flag, last_serial FROM bench_check_day ORDER BY 1, 2, 3, 4");
}
std::vector<std::vector<std::string>> checkSumsFromReadings(Pg& pg) {
    return pg.rows(
        "SELECT bench, channel, ((utc_ms + utc_offset_min * 60000::bigint) / 86400000)::integer + date '1970-01-01' AS d, mode, "
        "count(*), count(*) FILTER (WHERE bench_flag = 'check_fail'), count(check_bias), round(avg(check_bias)::numeric, 9), "
        "min(check_bias), max(check_bias), max(utc_ms), (array_agg(check_bias ORDER BY utc_ms DESC, seq DESC))[1], "
        "(array_agg(bench_flag ORDER BY utc_ms DESC, seq DESC))[1], (array_agg(unit_serial ORDER BY utc_ms DESC, seq DESC))[1] "
        "FROM readings WHERE bench_flag IN ('check_pass', 'check_fail') GROUP BY 1, 2, 3, 4 ORDER BY 1, 2, 3, 4");
}

// Checks among the products change no yield, unit, group or capability figure: a database
// fed the same batches with the checks in must hold exactly the sums of one fed the
// products alone, and the view must answer the same.
TEST(FactorySummaries, ChecksChangeNoYieldUnitOrCapabilityFigure) {
    if (!Server::available()) GTEST_SKIP() << Server::why();
    const auto rows = mixedReadings();
    const std::string withUrl = factoryAtSteps("factory_with_checks", 1, kCentralSchemaVersion);
    const std::string withoutUrl = factoryAtSteps("factory_without_checks", 1, kCentralSchemaVersion);
    Pg with(withUrl), without(withoutUrl);
    sendBatches(with, rows, true);
    sendBatches(with, {rows.begin() + 20, rows.begin() + 40}, true);  // a batch sent again
    sendBatches(without, rows, true, false);

    const auto products = std::count_if(rows.begin(), rows.end(), [](const MixedReading& r) { return !r.check(); });
    ASSERT_EQ(without.value("SELECT sum(readings) FROM bench_day"), std::to_string(products));
    EXPECT_EQ(productSums(with), productSums(without));
    // Product readings on an unverified channel stay in the sums and are counted apart.
    const auto unverified = std::count_if(rows.begin(), rows.end(), [](const MixedReading& r) { return !r.check() && !r.flag.empty(); });
    ASSERT_GT(unverified, 0);
    EXPECT_EQ(with.value("SELECT sum(unverified) FROM bench_day"), std::to_string(unverified));

    factory::Database dbWith(withUrl, 1, 5000), dbWithout(withoutUrl, 1, 5000);
    const std::int64_t from = factory::dayFromText("2026-12-13"), to = factory::dayFromText("2026-12-16");
    const Json capWith = factory::capabilityDocument(dbWith, from, to, "PPM", "20");
    EXPECT_GT(capWith["across"]["n"].get<int>(), 40);
    EXPECT_EQ(capWith["across"]["n"], factory::capabilityDocument(dbWithout, from, to, "PPM", "20")["across"]["n"]);
    EXPECT_EQ(capWith, factory::capabilityDocument(dbWithout, from, to, "PPM", "20"));
    EXPECT_EQ(capWith["groups"].size(), 1u) << capWith["groups"].dump();  // no S/D group: only checks were S/D
    Json yieldWith = factory::yieldDocument(dbWith, from, to), yieldWithout = factory::yieldDocument(dbWithout, from, to);
    EXPECT_EQ(yieldWith["total"]["checks"], rows.size() - static_cast<std::size_t>(products));
    EXPECT_EQ(yieldWith["total"]["unverified_readings"], unverified);
    for (Json* y : {&yieldWith, &yieldWithout}) {
        (*y)["total"].erase("checks");
        for (Json& b : (*y)["benches"]) b.erase("checks");
    }
    EXPECT_EQ(yieldWith, yieldWithout);

    // The bias per bench, channel and day, batch by batch, as the readings give it.
    std::set<std::tuple<std::string, int, std::int64_t, std::string>> keys;
    for (const auto& r : rows)
        if (r.check()) keys.emplace(r.bench, r.channel, floorDiv(r.utcMs + r.offset * 60000LL, 86'400'000LL), r.mode);
    const auto sums = checkSums(with);
    EXPECT_EQ(sums.size(), keys.size());
    EXPECT_EQ(sums, checkSumsFromReadings(with));
}

// A database that took checks at layout 5 counted them; the step mends it: its sums are
// then those of a database that had the step before the readings came, and batches that
// arrive later are summed alike.
TEST(FactorySummaries, TheUpgradeMendsSumsThatCountedChecks) {
    if (!Server::available()) GTEST_SKIP() << Server::why();
    const int step = checksApartStep();
    ASSERT_GT(step, 1) << "no layout step leaves checks out";
    const auto rows = mixedReadings();
    // First bench x's three days (the last without checks) and part of y's first.
    const std::vector<MixedReading> first(rows.begin(), rows.begin() + 150), later(rows.begin() + 150, rows.end());
    const std::string oldUrl = factoryAtSteps("factory_checks_old", 1, step - 1);
    const std::string newUrl = factoryAtSteps("factory_checks_new", 1, kCentralSchemaVersion);
    Pg old(oldUrl), fresh(newUrl);
    sendBatches(old, first, true);
    sendBatches(fresh, first, true);
    ASSERT_NE(productSums(old), productSums(fresh)) << "the fixture must hold sums that counted checks";
    layoutSteps(old, step, kCentralSchemaVersion);
    EXPECT_EQ(productSums(old), productSums(fresh));
    EXPECT_EQ(checkSums(old), checkSums(fresh));
    EXPECT_EQ(checkSums(old), checkSumsFromReadings(old));
    EXPECT_EQ(old.value("SELECT sum(unverified) FROM bench_day"), fresh.value("SELECT sum(unverified) FROM bench_day"));

    sendBatches(old, later, true);
    sendBatches(fresh, later, true);
    EXPECT_EQ(productSums(old), productSums(fresh));
    EXPECT_EQ(checkSums(old), checkSumsFromReadings(old));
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
