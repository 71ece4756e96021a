// SPDX-License-Identifier: GPL-3.0-or-later
#include "central/factory_server.h"

#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "central/factory_data.h"
#include "central/factory_db.h"

namespace clocktest::factory {

// Serves bench results over HTTP, as HTML pages built on the server and as a JSON API, from
// documents read out of the central database. The owner calls prepare() first, which checks the
// settings, registers the routes and binds the port, and then run(), which blocks until stop().
// Apart from login and the static files, each route runs inside guarded(), which checks the token
// and turns exceptions into error replies. A document function queries the database, and its Json
// is either sent as it is or turned into markup by a page function that does no queries of its
// own. Requests on different worker threads share one Impl.
extern const char* const kAppJs;
extern const char* const kStyleCss;

namespace {

// Pages load script and style from this server only and run no inline script; nothing
// else is fetched, framed or posted anywhere.
constexpr const char* kCsp =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
// Both POST /login, which sets the cookie, and authorised(), which reads it, use this name.
// Renaming it makes browsers holding the old cookie log in again.
constexpr const char* kCookie = "clocktest_token";

// Text from a bench or a request, made inert in HTML text and in quoted attributes.
std::string h(std::string_view s) {
    // One pass over the input, so the "&" that starts a replacement is never escaped again: a<b
    // becomes a&lt;b, not a&amp;lt;b. The five special characters are ASCII, so the bytes of a
    // multi-byte UTF-8 character go through the default case unchanged.
    std::string out;
    out.reserve(s.size());
    for (char c : s) switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    return out;
}
// A std::string converts both to string_view and to Json, so without this exact match a call with
// a string would be ambiguous.
std::string h(const std::string& s) { return h(std::string_view(s)); }
// A string is escaped without its JSON quotes; other values are written as JSON, so null comes out
// as the word null. Callers that want a dash or other wording for null test for it first.
std::string h(const Json& j) { return j.is_string() ? h(j.get_ref<const std::string&>()) : h(j.dump()); }

// One path segment, percent-encoded: a serial holding "/", "?" or "#" stays one segment.
std::string segment(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: std::isalnum is undefined for negative values, and c >> 4 has to
    // stay within 0 to 15 to index hex. For example "A/1" becomes "A%2F1", and "中" becomes
    // "%E4%B8%AD". A line break is encoded too, so the result can go into a Location header.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string jsonText(const Json& j) { return j.dump(1, ' ', false, Json::error_handler_t::replace); }

// The value is already a percentage and is not multiplied by 100: 98.5 gives "98.50%". Null, as
// when there is nothing to compute a yield from, gives a dash instead of a misleading 0%.
std::string pct(const Json& j) {
    if (!j.is_number()) return "—";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f%%", j.get<double>());
    return buf;
}
// Written by dump() so that an integer count stays an integer, without decimals.
std::string num(const Json& j) { return j.is_number() ? j.dump() : "—"; }

// Each unit is cut off, not rounded: 59999 ms reads as 59 seconds and 119999 ms as 1 minute. A
// negative lag, possible when two clocks disagree, falls into the first branch and reads as less
// than a second.
std::string lagText(const Json& j) {
    if (!j.is_number()) return "—";
    const auto ms = j.get<std::int64_t>();
    if (ms < 1000) return "不到 1 秒";
    if (ms < 60000) return std::to_string(ms / 1000) + " 秒";
    if (ms < 3600000) return std::to_string(ms / 60000) + " 分钟";
    return std::to_string(ms / 3600000) + " 小时";
}

// The title and the search text are escaped here, so callers pass them raw; escaping them earlier
// would show entities to the reader. The body is inserted as it stands, so whoever builds it must
// already have escaped each piece of outside text. The search text refills the box in the header.
std::string page(const std::string& title, const std::string& body, const std::string& search = {}, bool script = false) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + h(title) +
        " — 测试台总览</title><link rel=\"stylesheet\" href=\"/static/style.css\">";
    if (script) out += "<script src=\"/static/app.js\" defer></script>";
    out += "</head><body><header><a href=\"/\">测试台总览</a><a href=\"/capability\">过程能力</a><a href=\"/checks\">参考钟核查</a>"
           "<form action=\"/units\" method=\"get\"><input type=\"search\" name=\"serial\" "
           "placeholder=\"扫码或输入序列号\" autofocus value=\"" +
           h(search) + "\"> <button type=\"submit\">查找</button></form></header><main>" + body +
           "</main></body></html>\n";
    return out;
}

// Reads a const document with [], which requires the key to exist, so the document has to carry
// every key used that way even when its value is null. value() is kept for the keys that may be
// absent.
std::string benchRow(const Json& b) {
    std::string r = "<tr data-bench=\"" + h(b["id"]) + "\" class=\"" + (b["online"].get<bool>() ? "online" : "offline") +
                    "\"><td><a href=\"/benches/" + h(segment(b["id"].get<std::string>())) + "\">" + h(b["name"]) +
                    "</a></td>";
    r += "<td class=\"state\">" + (b["online"].get<bool>() ? std::string("在线") : "离线，自 " + h(b["last_heard_local"])) +
         "</td>";
    const Json& s = b["session"];
    r += "<td class=\"session\">" +
         (s.is_null() ? std::string("—")
                      : "#" + s["number"].dump() + " " + h(s["port"]) + (s["running"].get<bool>() ? "（运行中）" : "（已结束）")) +
         "</td>";
    const Json& t = b["today"];
    const Json& sh = b["shift"];
    // An empty "today" object shows 0 units but a dash for the yield: a missing count falls back
    // to zero, while a missing yield falls back to null, which pct() prints as a dash.
    r += "<td class=\"units-today\">" + num(t.value("units", Json(0))) + "</td><td class=\"yield-today\">" +
         pct(t.value("unit_yield_percent", Json())) + "</td>";
    r += "<td class=\"units-shift\">" + num(sh.value("units", Json(0))) + "</td><td class=\"yield-shift\">" +
         pct(sh.value("unit_yield_percent", Json())) + "</td>";
    const Json& f = b["last_fail"];
    // last_fail is null while the bench has no failure to show, so it is tested before its fields
    // are read. The serial inside it may be null as well and is then left out with its leading
    // space.
    r += "<td class=\"last-fail\">" +
         (f.is_null() ? std::string("—")
                      : h(f["local"]) + " 通道" + f["channel"].dump() + " " + h(f["text"]) +
                            (f["unit_serial"].is_null() ? "" : " " + h(f["unit_serial"]))) +
         "</td>";
    r += "<td class=\"lag\">" + lagText(b["lag_ms"]) + "</td></tr>";
    return r;
}

std::string overviewPage(const Json& doc) {
    std::string body = "<h1>各测试台</h1><p class=\"note\">在线：" + std::to_string(doc["online_seconds"].get<int>()) +
                       " 秒内有读数或心跳。每秒自动刷新，最近一次：<span id=\"updated\">" +
                       h(localTime(doc["now_utc_ms"].get<std::int64_t>(), 0)) + " UTC</span></p>";
    body += "<table id=\"benches\"><thead><tr><th>测试台</th><th>状态</th><th>当前会话</th><th>今日产品数</th>"
            "<th>今日良率（按产品）</th><th>本班产品数</th><th>本班良率（按产品）</th><th>最近不合格</th>"
            "<th>中央延迟</th></tr></thead><tbody>";
    for (const Json& b : doc["benches"]) body += benchRow(b);
    body += "</tbody></table>";
    if (doc["benches"].empty()) body += "<p>还没有测试台转发过数据。</p>";
    body += "<p class=\"note\">良率按产品：每个产品（序列号，按模式和限值分组）以其最后一次读数判定。"
            "中央延迟：最新读数距今多久。</p>";
    // Of the pages built here, only this one asks for the script; the others stay as they were
    // until reloaded.
    return page("各测试台", body, {}, true);
}

// The day's timeline: a row per channel, a bar per unit from its first to its last
// reading, green when its last reading passed, red when it failed.
std::string timelineSvg(const Json& doc) {
    // The day's bounds come from the document and not from the host's clock, since a bench's local
    // day need not match the host's. The span is the divisor in xOf, so the document's end must
    // lie after its start.
    const double from = static_cast<double>(doc["from_utc_ms"].get<std::int64_t>());
    const double span = static_cast<double>(doc["to_utc_ms"].get<std::int64_t>()) - from;
    constexpr int kLeft = 70, kWidth = 960, kRow = 26, kTop = 22;
    // Six rows: row 0 for sessions and rows 1 to 5 for the channels, so the height is 22 + 26 * 6
    // + 10 = 188. A sixth channel would need changes here, in the label loop and in the range test
    // on units.
    const int height = kTop + kRow * 6 + 10;
    std::ostringstream s;
    s << "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kLeft + kWidth + 10 << "\" height=\""
      << height << "\" font-size=\"12\">";
    for (int hour = 0; hour <= 24; hour += 2) {
        // Multiplying before dividing keeps the integer arithmetic exact enough: hour 6 gives 70 +
        // 960 * 6 / 24 = 310, whereas 6 / 24 taken first would be 0.
        const int x = kLeft + kWidth * hour / 24;
        s << "<line x1=\"" << x << "\" y1=\"" << kTop - 4 << "\" x2=\"" << x << "\" y2=\"" << height - 8
          << "\" stroke=\"#dde\"/><text x=\"" << x - 8 << "\" y=\"14\">" << hour << "时</text>";
    }
    // Times outside the day are clamped to its edges, so a session that began yesterday starts at
    // the left edge, x = 70, instead of running off the drawing. The end of the day maps to 70 +
    // 960 = 1030.
    const auto xOf = [&](std::int64_t t) {
        return kLeft + static_cast<int>(std::clamp((static_cast<double>(t) - from) / span, 0.0, 1.0) * kWidth);
    };
    s << "<text x=\"4\" y=\"" << kTop + 17 << "\">会话</text>";
    for (const Json& ses : doc["sessions"]) {
        // A session without an end time is drawn up to the moment the bench was last heard, so a
        // bench that dropped off does not appear to be running until now.
        const std::int64_t end = ses["ended_utc_ms"].is_number() ? ses["ended_utc_ms"].get<std::int64_t>()
                                                                  : doc["bench"]["last_heard_utc_ms"].get<std::int64_t>();
        // At least 2 pixels wide: one pixel covers 90 seconds of a 24-hour day, so a short session
        // would otherwise have no width and be neither visible nor hoverable.
        const int x0 = xOf(ses["started_utc_ms"].get<std::int64_t>()), x1 = std::max(x0 + 2, xOf(end));
        s << "<rect x=\"" << x0 << "\" y=\"" << kTop + 4 << "\" width=\"" << x1 - x0 << "\" height=\"16\" fill=\"#7a9cc6\">"
          << "<title>会话 #" << ses["number"].dump() << " " << h(ses["port"]) << "</title></rect>";
    }
    for (int ch = 1; ch <= 5; ++ch) s << "<text x=\"4\" y=\"" << kTop + kRow * ch + 17 << "\">通道 " << ch << "</text>";
    for (const Json& u : doc["units"]) {
        const int ch = u["channel"].get<int>();
        // A channel outside 1 to 5 has no row; drawing it would land on the session row or below
        // the picture. Such a unit still appears in the table under the timeline.
        if (ch < 1 || ch > 5) continue;
        const int x0 = xOf(u["first_utc_ms"].get<std::int64_t>());
        const int x1 = std::max(x0 + 2, xOf(u["last_utc_ms"].get<std::int64_t>()));
        // Anything other than PASS is drawn as a failure, so an unexpected verdict shows red and
        // not green. The tables below use the same test.
        const bool pass = u["verdict"] == "PASS";
        s << "<rect x=\"" << x0 << "\" y=\"" << kTop + kRow * ch + 4 << "\" width=\"" << x1 - x0
          << "\" height=\"16\" fill=\"" << (pass ? "#2e9d4f" : "#c62828") << "\"><title>"
          << (u["unit_serial"].is_null() ? std::string("（无序列号）") : h(u["unit_serial"])) << " "
          << h(u["first_local"]) << " – " << h(u["last_local"]) << " " << (pass ? "合格" : "不合格") << "</title></rect>";
    }
    s << "</svg>";
    return s.str();
}

std::string benchPage(const Json& doc) {
    const Json& b = doc["bench"];
    std::string body = "<h1>测试台 " + h(b["name"]) + " <span class=\"note\">(" + h(b["id"]) + ")</span></h1>";
    body += "<p>" + (b["online"].get<bool>() ? std::string("<span class=\"PASS\">在线</span>")
                                             : "<span class=\"FAIL\">离线，自 " + h(b["last_heard_local"]) + "</span>") +
            " · 日期 " + h(doc["day"]) + "（测试台本地时间）· 今日产品 " + num(b["today"].value("units", Json(0))) +
            " 个，良率 " + pct(b["today"].value("unit_yield_percent", Json())) + "</p>";
    body += "<h2>今日时间线</h2>" + timelineSvg(doc);
    body += "<h2>今日会话</h2><table id=\"sessions\"><thead><tr><th>会话</th><th>开始</th><th>结束</th><th>串口</th>"
            "<th>设备</th><th>主机</th></tr></thead><tbody>";
    for (const Json& s : doc["sessions"])
        body += "<tr><td>#" + s["number"].dump() + "</td><td>" + h(s["started_local"]) + "</td><td>" +
                (s["ended_local"].is_null() ? std::string("—") : h(s["ended_local"])) + "</td><td>" + h(s["port"]) +
                "</td><td>" + h(s["device"]) + "</td><td>" + h(s["host"]) + "</td></tr>";
    body += "</tbody></table>";
    body += "<h2>今日各通道的产品</h2><table id=\"units\"><thead><tr><th>通道</th><th>序列号</th><th>会话</th><th>模式</th>"
            "<th>限值</th><th>首次读数</th><th>最后读数</th><th>读数</th><th>不合格读数</th><th>最后读数值</th>"
            "<th>判定</th></tr></thead><tbody>";
    for (const Json& u : doc["units"]) {
        // A unit without a serial gets plain text instead of a link, since the unit page is looked
        // up by serial. Here too the serial is percent-encoded for the path and then escaped,
        // while the visible text is only escaped.
        const std::string serial = u["unit_serial"].is_null()
                                       ? std::string("（无序列号）")
                                       : "<a href=\"/units/" + h(segment(u["unit_serial"].get<std::string>())) + "\">" +
                                             h(u["unit_serial"]) + "</a>";
        body += "<tr><td>" + u["channel"].dump() + "</td><td>" + serial + "</td><td>#" + u["session"].dump() +
                "</td><td>" + h(u["mode"]) + "</td><td>" + h(u["limit_text"]) + "</td><td>" + h(u["first_local"]) +
                "</td><td>" + h(u["last_local"]) + "</td><td>" + u["readings"].dump() + "</td><td>" +
                u["failed"].dump() + "</td><td>" + h(u["text"]) + "</td><td class=\"" + h(u["verdict"]) + "\">" +
                (u["verdict"] == "PASS" ? "合格" : "不合格") + "</td></tr>";
    }
    body += "</tbody></table>";
    // The name goes in unescaped because page() escapes its title.
    return page("测试台 " + b["name"].get<std::string>(), body);
}

// Three cases, in an order that matters: a serial with no record returns before the remaining keys
// are read, a null "latest" means check readings only, and otherwise the latest result gives the
// verdict.
std::string unitPage(const Json& doc) {
    const std::string serial = doc["serial"].get<std::string>();
    std::string body = "<h1>产品 <span id=\"serial\">" + h(serial) + "</span></h1>";
    if (!doc["found"].get<bool>()) {
        body += "<p id=\"verdict\" class=\"big\">没有这个序列号的测量记录。</p>";
        return page("产品 " + serial, body, serial);
    }
    const Json& l = doc["latest"];
    if (l.is_null()) {
        // Only checks: the serial is a reference clock's.
        body += "<p id=\"verdict\" class=\"big\">这是参考钟：只有核查读数，不是产品。</p>";
    } else {
        // The headline follows the latest result alone. A failure listed further down, on another
        // bench or under another limit, does not change it; the results table is there so that the
        // operator can see such a difference.
        const bool pass = l["verdict"] == "PASS";
        body += "<p id=\"verdict\" class=\"big " + std::string(pass ? "PASS" : "FAIL") + "\">" +
                (pass ? "合格，可以出货" : "不合格，不能出货") + "</p><p>依据：最近一次测量，测试台 " + h(l["bench_name"]) +
                "，通道 " + l["channel"].dump() + "，" + h(l["last_local"]) + "，" + h(l["mode"]) + " 限值 " +
                h(l["limit_text"]) + "，最后读数 " + h(l["text"]) + "</p>";
    }
    body += "<h2>各测试台的结果</h2><p class=\"note\">结果 = 该测试台上同一模式和限值下的最后一次读数，与班次报告相同。</p>"
            "<table id=\"results\"><thead><tr><th>测试台</th><th>模式</th><th>限值</th><th>读数</th><th>不合格读数</th>"
            "<th>最后读数时间</th><th>通道</th><th>结果</th><th>判定</th></tr></thead><tbody>";
    for (const Json& r : doc["results"])
        body += "<tr><td>" + h(r["bench_name"]) + "</td><td>" + h(r["mode"]) + "</td><td>" + h(r["limit_text"]) +
                "</td><td>" + r["readings"].dump() + "</td><td>" + r["failed"].dump() + "</td><td>" +
                h(r["last_local"]) + "</td><td>" + r["channel"].dump() + "</td><td>" + h(r["text"]) +
                "</td><td class=\"" + h(r["verdict"]) + "\">" + (r["verdict"] == "PASS" ? "合格" : "不合格") + "</td></tr>";
    body += "</tbody></table><h2>全部读数</h2>";
    if (doc["truncated"].get<bool>()) body += "<p class=\"note\">只列出最早的 5000 个读数。</p>";
    body += "<table id=\"measurements\"><thead><tr><th>时间（测试台本地）</th><th>测试台</th><th>会话</th><th>通道</th>"
            "<th>模式</th><th>限值</th><th>读数</th><th>判定</th></tr></thead><tbody>";
    for (const Json& m : doc["measurements"])
        body += "<tr><td>" + h(m["local"]) + "</td><td>" + h(m["bench_name"]) + "</td><td>#" + m["session"].dump() +
                "</td><td>" + m["channel"].dump() + "</td><td>" + h(m["mode"]) + "</td><td>" + h(m["limit_text"]) +
                "</td><td>" + h(m["text"]) + "</td><td class=\"" + h(m["verdict"]) + "\">" + h(m["verdict"]) +
                (m.value("check", false) ? "（参考钟核查）" : "") + "</td></tr>";
    body += "</tbody></table>";
    return page("产品 " + serial, body, serial);
}

// The precision is passed through "%.*f": 1.5 gives "1.500" by default and "1.50" with two
// decimals. Statistics that could not be computed arrive as a non-number and show as a dash, so
// the callers need no tests of their own.
std::string fixed(const Json& j, int decimals = 3) {
    if (!j.is_number()) return "—";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, j.get<double>());
    return buf;
}

// The individuals chart (each unit result in production order, centre and mean ± 2.66 MR̄)
// over the moving-range chart (centre MR̄, upper 3.267 MR̄), with the band ±limit.
std::string imrSvg(const Json& across, double limit) {
    const auto& values = across["values"];
    // Two values are the least that can be drawn: x() divides by n - 1, and a moving range needs a
    // pair. Returning here also means the chart object is not read when it is null.
    if (values.size() < 2 || across["chart"].is_null()) return "<p>单元结果不足两个，画不出控制图。</p>";
    const Json& c = across["chart"];
    constexpr int kLeft = 70, kWidth = 900, kHeight = 220, kGap = 40, kMr = 140;
    // The scale starts from the control limits and the tolerance band and then grows to take in
    // the values, so neither a line nor a point falls outside the plot.
    double lo = std::min({c["lower"].get<double>(), -limit}), hi = std::max({c["upper"].get<double>(), limit});
    for (const auto& v : values) {
        lo = std::min(lo, v.get<double>());
        hi = std::max(hi, v.get<double>());
    }
    // If everything coincides the range would be zero and y() would divide by it. Written as a
    // negation, the test also catches NaN, which a plain comparison would let through.
    if (!(hi > lo)) hi = lo + 1;
    const double pad = (hi - lo) * 0.05;
    lo -= pad;
    hi += pad;
    const std::size_t n = values.size();
    const auto x = [&](std::size_t i) { return kLeft + static_cast<double>(i) * kWidth / static_cast<double>(n - 1); };
    // SVG's y axis points down, so the value is subtracted from the top: hi lands at 10 and lo at
    // 230.
    const auto y = [&](double v) { return 10 + (hi - v) / (hi - lo) * kHeight; };
    double mrHi = c["mr_upper"].get<double>();
    // Ranges between neighbouring plotted points can exceed the upper control limit, which is
    // exactly what the chart should show, so the scale must cover them as well.
    for (std::size_t i = 1; i < n; ++i) mrHi = std::max(mrHi, std::abs(values[i].get<double>() - values[i - 1].get<double>()));
    if (!(mrHi > 0)) mrHi = 1;
    const double mrTop = 10 + kHeight + kGap;
    // The lower plot runs from mrTop = 10 + 220 + 40 = 270 to 410. Zero sits on its bottom edge,
    // and the factor 1.05 leaves a little room above the largest range.
    const auto ym = [&](double v) { return mrTop + (mrHi * 1.05 - v) / (mrHi * 1.05) * kMr; };
    std::ostringstream s;
    // Fixed notation with one decimal applies to every double written to the stream, which keeps
    // coordinates short and free of exponents. Labels are formatted separately by fixed() and are
    // not affected.
    s.setf(std::ios::fixed);
    s.precision(1);
    s << "<svg id=\"imr\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kLeft + kWidth + 80 << "\" height=\""
      << mrTop + kMr + 20 << "\" font-size=\"12\">";
    const auto hline = [&](double yy, const char* colour, const std::string& label, bool dashed) {
        s << "<line x1=\"" << kLeft << "\" x2=\"" << kLeft + kWidth << "\" y1=\"" << yy << "\" y2=\"" << yy
          << "\" stroke=\"" << colour << "\"" << (dashed ? " stroke-dasharray=\"6 4\"" : "") << "/><text x=\""
          << kLeft + kWidth + 4 << "\" y=\"" << yy + 4 << "\" fill=\"" << colour << "\">" << h(label) << "</text>";
    };
    // The tolerance lines need a finite, non-negative limit; otherwise y() would give coordinates
    // that SVG cannot draw, or the + and - labels would be swapped around.
    if (std::isfinite(limit) && limit >= 0) {
        hline(y(limit), "#e08000", "+" + fixed(Json(limit), 2), true);
        hline(y(-limit), "#e08000", "-" + fixed(Json(limit), 2), true);
    }
    hline(y(c["centre"].get<double>()), "#1b7f3b", "X̄ " + fixed(c["centre"]), false);
    hline(y(c["upper"].get<double>()), "#c62828", "UCL", false);
    hline(y(c["lower"].get<double>()), "#c62828", "LCL", false);
    s << "<polyline fill=\"none\" stroke=\"#1f3a5f\" points=\"";
    for (std::size_t i = 0; i < n; ++i) s << x(i) << "," << y(values[i].get<double>()) << " ";
    s << "\"/>";
    hline(ym(c["mr_centre"].get<double>()), "#1b7f3b", "MR̄ " + fixed(c["mr_centre"]), false);
    hline(ym(c["mr_upper"].get<double>()), "#c62828", "UCL", false);
    hline(ym(0), "#889", "0", false);
    s << "<polyline fill=\"none\" stroke=\"#1f3a5f\" points=\"";
    // Starts at 1 because a range belongs to the later of its two points. It reuses x(i), so each
    // range stands directly under the value that completed it.
    for (std::size_t i = 1; i < n; ++i) s << x(i) << "," << ym(std::abs(values[i].get<double>() - values[i - 1].get<double>())) << " ";
    s << "\"/><text x=\"4\" y=\"20\">单值</text><text x=\"4\" y=\"" << mrTop + 10 << "\">移动极差</text></svg>";
    return s.str();
}

// "who" is inserted without escaping, so callers pass either fixed text or a name already run
// through h(). The tr element is left to them so that the row over all benches can carry its own
// class.
std::string capabilityRow(const std::string& who, const Json& c) {
    return "<td>" + who + "</td><td>" + num(c["n"]) + "</td><td>" + fixed(c["mean"]) + "</td><td>" +
           fixed(c["standard_deviation"]) + "</td><td>" + fixed(c["sigma_within"]) + "</td><td>" + fixed(c["cp"], 2) +
           "</td><td>" + fixed(c["cpk"], 2) + "</td><td>" + fixed(c["pp"], 2) + "</td><td>" + fixed(c["ppk"], 2) + "</td>";
}

std::string capabilityPage(const Json& doc) {
    std::string body = "<h1>过程能力与测试台比对</h1><form id=\"period\" action=\"/capability\" method=\"get\">"
                       "从 <input type=\"date\" name=\"from\" value=\"" + h(doc["from"]) +
                       "\"> 到 <input type=\"date\" name=\"to\" value=\"" + h(doc["to"]) + "\">（测试台本地日期） 分组 <select name=\"group\">";
    const Json& g = doc["group"];
    for (const Json& k : doc["groups"]) {
        // The mode is PPM, S/D or S/M: the first "|" ends it, whatever the limit text holds.
        const std::string value = k["mode"].get<std::string>() + "|" + k["limit_text"].get<std::string>();
        // Matches on both parts, since the same mode can appear with several limits and only one
        // option should be preselected.
        const bool chosen = !g.is_null() && g["mode"] == k["mode"] && g["limit_text"] == k["limit_text"];
        body += "<option value=\"" + h(value) + "\"" + (chosen ? " selected" : "") + ">" + h(k["mode"]) + " 限值 " +
                h(k["limit_text"]) + "（" + num(k["unit_results"]) + " 个单元结果）</option>";
    }
    body += "</select> <button type=\"submit\">查看</button></form>";
    // This return and the next leave before "across", "benches" and "comparison" are read, so the
    // document needs those keys only once a group has been chosen.
    if (doc["groups"].empty()) return page("过程能力", body + "<p>这段时间没有带序列号的读数。</p>");
    if (g.is_null()) return page("过程能力", body + "<p>请选择模式和限值。</p>");
    body += "<p class=\"note\">单元结果 = 产品当天在该测试台上的最后一次读数（与班次报告相同），每台按生产顺序逐日相接；"
            "全部测试台把各台的单元结果合在一起，移动极差只在同一台的相邻产品之间算（不同台之间的差是台与台的偏差，不是过程本身的波动）。"
            "Cp/Cpk 用 σ = MR̄/1.128，Pp/Ppk 用样本标准差。</p>";
    body += "<h2>" + h(g["mode"]) + " 限值 " + h(g["limit_text"]) + "</h2><table id=\"capability\"><thead><tr><th></th>"
            "<th>n</th><th>均值</th><th>标准差</th><th>σ(MR̄)</th><th>Cp</th><th>Cpk</th><th>Pp</th><th>Ppk</th></tr></thead><tbody>";
    body += "<tr class=\"across\">" + capabilityRow("全部测试台", doc["across"]) + "</tr>";
    for (const Json& b : doc["benches"]) body += "<tr>" + capabilityRow(h(b["name"]), b) + "</tr>";
    body += "</tbody></table><h2>单值-移动极差图（全部测试台）</h2>";
    // The chart may hold only the newest results while its lines are computed from all of them.
    // The note tells the reader why the drawn points need not average to the centre line.
    if (doc["across"]["values_skipped"].get<std::size_t>() > 0)
        body += "<p class=\"note\">图中只画最近 " + std::to_string(doc["across"]["values"].size()) +
                " 个单元结果；中心线和控制限来自全部 " + num(doc["across"]["n"]) + " 个。</p>";
    body += imrSvg(doc["across"], g["limit"].get<double>());
    const Json& rule = doc["comparison"];
    body += "<h2>测试台比对</h2><p class=\"note\">各测试台单元结果的均值与其余测试台的差及其区间（Welch）。" +
            num(rule["benches_compared"]) +
            " 个台的区间合起来有 95% 把握（Bonferroni：每个区间 1 - 5%/台数），台多了也不会碰巧标出差异。"
            "只有区间不含 0、而且差至少是限值的十分之一（" + fixed(rule["smallest_difference"]) +
            "）时，才标为与其他台不同，需要检查；更小的差即使确实存在也无关紧要。</p>"
            "<table id=\"comparison\"><thead><tr><th>测试台</th><th>n</th><th>均值</th><th>其余台 n</th><th>其余台均值</th>"
            "<th>差</th><th>区间</th><th>结论</th></tr></thead><tbody>";
    for (const Json& b : doc["benches"]) {
        const Json& v = b["versus_others"];
        body += "<tr data-bench=\"" + h(b["bench"]) + "\"><td>" + h(b["name"]) + "</td><td>" + num(b["n"]) + "</td><td>" +
                fixed(b["mean"]) + "</td>";
        // Without a comparison, one cell spans the remaining columns: three cells before it plus
        // five make up the table's eight.
        if (v.is_null()) {
            body += "<td colspan=\"5\">单元结果不足，无法比对</td></tr>";
            continue;
        }
        const bool out = v["stands_out"].get<bool>();
        body += "<td>" + num(v["others_n"]) + "</td><td>" + fixed(v["others_mean"]) + "</td><td>" + fixed(v["difference"]) +
                "</td><td>" + fixed(v["low"]) + " … " + fixed(v["high"]) + "</td><td class=\"" + (out ? "FAIL" : "PASS") +
                " verdict\">" +
                (out ? "与其他台不同" : v.value("significant", false) ? "差得很少，不必理会" : "无明显差异") + "</td></tr>";
    }
    body += "</tbody></table>";
    return page("过程能力", body);
}

// The "+" flag prints the sign on positive values too, as in "+0.250" beside "-0.250", because the
// direction of a bias matters as much as its size.
std::string signedFixed(const Json& j) {
    if (!j.is_number()) return "—";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%+.3f", j.get<double>());
    return buf;
}

// One bench's bias over the period's days in one mode: per channel each day's mean as a
// point joined by a line, the day's min–max as a bar through it, and zero.
std::string biasSvg(const std::string& bench, const std::string& mode, const Json& channels, std::int64_t fromDay,
                    std::int64_t toDay) {
    static const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#e08000"};
    constexpr int kLeft = 70, kWidth = 900, kHeight = 200, kTop = 24;
    // Starting both ends at 0 keeps the zero line inside the plot even when every bias has the
    // same sign. Biases from +2 to +3 give a scale from 0 to 3, before padding.
    double lo = 0.0, hi = 0.0;
    for (const Json& c : channels)
        for (const Json& d : c["days"])
            for (const char* k : {"min_bias", "max_bias", "mean_bias"})
                if (d[k].is_number()) {
                    lo = std::min(lo, d[k].get<double>());
                    hi = std::max(hi, d[k].get<double>());
                }
    if (!(hi > lo)) hi = lo + 1.0;
    const double pad = (hi - lo) * 0.08;
    lo -= pad;
    hi += pad;
    // At least 1, so that a period of one day does not divide by zero.
    const std::int64_t span = std::max<std::int64_t>(toDay - fromDay, 1);
    const auto x = [&](const std::string& day) {
        const std::int64_t d = dayFromText(day);
        // A single day is placed in the middle, at 70 + 450 = 520, instead of against the left
        // edge. Otherwise days are spaced by their date, so a gap in the checks stays visible as a
        // gap.
        return toDay == fromDay ? kLeft + kWidth / 2.0 : kLeft + static_cast<double>(d - fromDay) * kWidth / static_cast<double>(span);
    };
    const auto y = [&](double v) { return kTop + (hi - v) / (hi - lo) * kHeight; };
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(1);
    s << "<svg class=\"bias\" data-bench=\"" << h(bench) << "\" data-mode=\"" << h(mode)
      << "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kLeft + kWidth + 90 << "\" height=\"" << kTop + kHeight + 30
      << "\" font-size=\"12\">";
    s << "<line x1=\"" << kLeft << "\" x2=\"" << kLeft + kWidth << "\" y1=\"" << y(0) << "\" y2=\"" << y(0)
      << "\" stroke=\"#889\"/><text x=\"" << kLeft - 20 << "\" y=\"" << y(0) + 4 << "\">0</text>";
    s << "<text x=\"4\" y=\"" << kTop + 4 << "\">" << h(signedFixed(Json(hi))) << "</text><text x=\"4\" y=\""
      << kTop + kHeight << "\">" << h(signedFixed(Json(lo))) << "</text>";
    s << "<text x=\"" << kLeft << "\" y=\"" << kTop + kHeight + 22 << "\">" << h(dayText(fromDay))
      << "</text><text x=\"" << kLeft + kWidth - 70 << "\" y=\"" << kTop + kHeight + 22 << "\">" << h(dayText(toDay))
      << "</text>";
    int legend = 0;
    for (const Json& c : channels) {
        const int ch = c["channel"].get<int>();
        // Channels 1 to 5 take the colours in order. The modulo wraps other small numbers back
        // into the table: channel 6 gets the first colour again, and channel 0 the last.
        const char* colour = kColours[static_cast<std::size_t>((ch - 1 + 5) % 5)];
        // legend counts the channels drawn, not the channel number, so the entries stay 14 pixels
        // apart without holes when a channel has no checks.
        s << "<text x=\"" << kLeft + kWidth + 8 << "\" y=\"" << kTop + 14 * legend++ << "\" fill=\"" << colour << "\">通道 "
          << ch << "</text><polyline fill=\"none\" stroke=\"" << colour << "\" points=\"";
        for (const Json& d : c["days"])
            if (d["mean_bias"].is_number()) s << x(d["day"]) << "," << y(d["mean_bias"].get<double>()) << " ";
        s << "\"/>";
        for (const Json& d : c["days"]) {
            if (!d["mean_bias"].is_number()) continue;
            const double xx = x(d["day"]);
            s << "<line x1=\"" << xx << "\" x2=\"" << xx << "\" y1=\"" << y(d["min_bias"].get<double>()) << "\" y2=\""
              << y(d["max_bias"].get<double>()) << "\" stroke=\"" << colour << "\"/><circle cx=\"" << xx << "\" cy=\""
              << y(d["mean_bias"].get<double>()) << "\" r=\"3.5\" fill=\"" << colour << "\"><title>通道 " << ch << " "
              << h(d["day"]) << " 平均偏差 " << h(signedFixed(d["mean_bias"])) << "（" << h(signedFixed(d["min_bias"]))
              << " … " << h(signedFixed(d["max_bias"])) << "），核查 " << d["checks"].dump() << " 次，未通过 "
              << d["failed"].dump() << " 次</title></circle>";
        }
    }
    s << "</svg>";
    return s.str();
}

// Charts come first and the detailed table last, yet both are produced in one walk over the
// benches: the table's cells collect in "rows" and are appended after the loop.
std::string checksPage(const Json& doc) {
    std::string body = "<h1>参考钟核查与偏差</h1><form id=\"period\" action=\"/checks\" method=\"get\">"
                       "从 <input type=\"date\" name=\"from\" value=\"" + h(doc["from"]) +
                       "\"> 到 <input type=\"date\" name=\"to\" value=\"" + h(doc["to"]) +
                       "\">（测试台本地日期） <button type=\"submit\">查看</button></form>";
    body += "<p class=\"note\">核查 = 在某通道上测参考钟；偏差 = 测得值 − 参考值（模式的单位）。核查读数不是产品，"
            "不计入任何良率、产品数和过程能力。核查未通过或过期的通道上测的产品读数照常计入，这里单独列出个数。</p>";
    body += "<table id=\"check-benches\"><thead><tr><th>测试台</th><th>核查次数</th><th>未通过</th>"
            "<th>未核准通道上的产品读数</th></tr></thead><tbody>";
    for (const Json& b : doc["benches"])
        body += "<tr data-bench=\"" + h(b["bench"]) + "\"><td>" + h(b["name"]) + "</td><td>" + num(b["checks"]) +
                "</td><td>" + num(b["failed"]) + "</td><td class=\"unverified\" data-bench=\"" + h(b["bench"]) + "\">" +
                num(b["unverified_readings"]) + "</td></tr>";
    body += "</tbody></table>";
    if (doc["benches"].empty()) body += "<p>还没有测试台转发过数据。</p>";
    // The same bounds are given to each chart, so the horizontal axes of different benches and
    // modes line up and can be compared by eye.
    const std::int64_t from = dayFromText(doc["from"].get<std::string>()), to = dayFromText(doc["to"].get<std::string>());
    std::string rows;
    bool any = false;
    for (const Json& b : doc["benches"]) {
        // A bench without checks in the period still has its row in the table above, with its
        // count of readings on unverified channels, but gets no heading and no empty chart.
        if (b["channels"].empty()) continue;
        any = true;
        // A chart per mode: a bias in ppm and one in s/d do not share an axis.
        std::vector<std::string> modes;
        // Collects the distinct modes in order of first appearance, so the charts follow the
        // document's order. A linear search is enough for so few modes.
        for (const Json& c : b["channels"])
            if (std::find(modes.begin(), modes.end(), c["mode"].get<std::string>()) == modes.end())
                modes.push_back(c["mode"].get<std::string>());
        body += "<h2>" + h(b["name"]) + "</h2>";
        for (const std::string& mode : modes) {
            Json channels = Json::array();
            for (const Json& c : b["channels"])
                if (c["mode"] == mode) channels.push_back(c);
            body += "<p class=\"note\">" + h(mode) + " 每天的平均偏差（点）和最小到最大（竖线）</p>" +
                    biasSvg(b["bench"].get<std::string>(), mode, channels, from, to);
        }
        // Runs over every channel regardless of mode, outside the loop over modes; placed inside
        // it, each row would be repeated once per mode.
        for (const Json& c : b["channels"])
            for (const Json& d : c["days"])
                rows += "<tr data-bench=\"" + h(b["bench"]) + "\"><td>" + h(b["name"]) + "</td><td>" + c["channel"].dump() +
                        "</td><td>" + h(c["mode"]) + "</td><td>" + h(d["day"]) + "</td><td>" + num(d["checks"]) + "</td><td>" +
                        num(d["failed"]) + "</td><td>" + signedFixed(d["mean_bias"]) + "</td><td>" +
                        signedFixed(d["min_bias"]) + "</td><td>" + signedFixed(d["max_bias"]) + "</td><td class=\"" +
                        (d["last_passed"].get<bool>() ? "PASS" : "FAIL") + "\">" + signedFixed(d["last_bias"]) + " " +
                        (d["last_reference"].is_null() ? std::string("—") : h(d["last_reference"])) + " " +
                        (d["last_passed"].get<bool>() ? "通过" : "未通过") + "</td></tr>";
    }
    if (!any) body += "<p>这段时间没有核查。</p>";
    body += "<h2>每个通道每天的核查</h2><table id=\"checks\"><thead><tr><th>测试台</th><th>通道</th><th>模式</th>"
            "<th>日期</th><th>核查次数</th><th>未通过</th><th>平均偏差</th><th>最小</th><th>最大</th>"
            "<th>当天最后一次（偏差、参考钟、结果）</th></tr></thead><tbody>" +
            rows + "</tbody></table>";
    return page("参考钟核查", body);
}

// "a" is what the request sent and "b" the configured token. The loop runs over the length of "a",
// so that length, not the secret's, sets the amount of work. An empty "a" never matches, even if
// the configured token is empty too.
bool sameSecret(const std::string& a, const std::string& b) {
    // Every byte is compared whatever differs first: the time taken says nothing.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0 && !a.empty();
}

// Takes the first cookie with the given name and returns an empty string if there is none, which
// sameSecret() refuses. In "a=1; clocktest_token=xyz" the first part does not match, and the
// second does once its leading space is removed.
std::string cookieValue(const httplib::Request& req, const std::string& name) {
    const std::string cookies = req.get_header_value("Cookie");
    std::size_t pos = 0;
    while (pos < cookies.size()) {
        std::size_t end = cookies.find(';', pos);
        if (end == std::string::npos) end = cookies.size();
        std::string part = cookies.substr(pos, end - pos);
        part.erase(0, part.find_first_not_of(' '));
        // Including the "=" in the comparison keeps a cookie whose name merely begins with this
        // one from matching.
        if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
        pos = end + 1;
    }
    return {};
}

}  // namespace

// Splits at the last colon because an IPv6 address has colons of its own: "[::1]:8080" gives "::1"
// and 8080. The brackets are dropped, since isLoopback() and the bind expect the bare address.
std::optional<std::pair<std::string, int>> parseListen(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    // At most five digits, so std::stoi cannot overflow; 99999 gets through to the range test
    // below, which refuses it. Port 0 is accepted and makes prepare() take any free port.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int p = std::stoi(port);
    if (p > 65535) return std::nullopt;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // ":8080" means every IPv4 interface. That is not a loopback address, so this short form makes
    // an access token compulsory.
    if (host.empty()) host = "0.0.0.0";
    if (host.find_first_of(" /[]") != std::string::npos) return std::nullopt;
    return std::make_pair(host, p);
}

// The answer decides whether a token is needed at all, so widening it would open the server to
// other machines without one. The text is compared as written and no name is looked up, so another
// name for this computer counts as remote.
bool isLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Turns "20:00,08:00" into minutes after midnight, sorted and without duplicates: 480, 1200. One
// bad item refuses the whole list instead of silently dropping a shift.
std::optional<std::vector<int>> parseShifts(const std::string& text) {
    std::vector<int> out;
    // A trailing comma has to be caught here, because getline yields no empty last item for it. An
    // empty item elsewhere is caught by the sscanf test.
    if (text.empty() || text.back() == ',') return std::nullopt;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        int hh = 0, mm = 0;
        char tail = 0;
        // The extra %c detects leftover text: "08:000" converts three fields instead of two and is
        // refused. The range test then rules out values such as 24:00 or a negative hour.
        if (std::sscanf(item.c_str(), "%2d:%2d%c", &hh, &mm, &tail) != 2 || hh < 0 || hh > 23 || mm < 0 || mm > 59)
            return std::nullopt;
        out.push_back(hh * 60 + mm);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Lives behind a pointer so that the header needs neither httplib nor the database classes. Its
// handlers capture this, so it must stay at one address for as long as the server runs.
struct FactoryServer::Impl {
    Options options;
    Database db;
    httplib::Server http;
    bool tokenRequired;

    // Members are initialised in the order they are declared, so options must stay declared before
    // db and tokenRequired, which both read it. They read the member and not the parameter, which
    // has been moved from by then.
    explicit Impl(Options o)
        : options(std::move(o)),
          db(options.dbUrl, options.connections, options.statementTimeoutMs),
          tokenRequired(!isLoopback(options.host)) {}

    // from= and to= as days; today (the host's) when both are missing.
    static bool period(const httplib::Request& req, std::int64_t& from, std::int64_t& to) {
        if (!req.has_param("from") && !req.has_param("to")) {
            // Unix time divided by 86400 gives the day number since 1970 in UTC.
            from = to = static_cast<std::int64_t>(std::time(nullptr) / 86400);
            return true;
        }
        from = dayFromText(req.get_param_value("from"));
        to = dayFromText(req.get_param_value("to"));
        // Both ends count, so a difference of 366 allows the 367 days named in the error messages.
        // Negative day numbers are refused, and so is a range that runs backwards.
        return from >= 0 && to >= 0 && to >= from && to - from <= 366;
    }

    // The bias is followed over weeks: without from= and to=, the last 30 days through
    // today in every zone (a bench east of UTC may already be on tomorrow).
    static bool checkPeriod(const httplib::Request& req, std::int64_t& from, std::int64_t& to) {
        if (!req.has_param("from") && !req.has_param("to")) {
            // If today is day 20000, this gives 19971 to 20001. As soon as either parameter is
            // present the request goes to period(), whose own default of today can then no longer
            // apply.
            to = static_cast<std::int64_t>(std::time(nullptr) / 86400) + 1;
            from = to - 30;
            return true;
        }
        return period(req, from, to);
    }

    OverviewSettings overview() const { return {options.onlineSeconds, options.shiftStartsMin}; }

    // Programs send the Authorization header, browsers the cookie set at login. A wrong header
    // does not end the check: the cookie is still tried. On a loopback address neither is looked
    // at.
    bool authorised(const httplib::Request& req) const {
        if (!tokenRequired) return true;
        const std::string auth = req.get_header_value("Authorization");
        if (auth.rfind("Bearer ", 0) == 0 && sameSecret(auth.substr(7), options.token)) return true;
        return sameSecret(cookieValue(req, kCookie), options.token);
    }

    static void json(httplib::Response& res, const Json& doc, int status = 200) {
        res.status = status;
        res.set_content(jsonText(doc), "application/json; charset=utf-8");
    }
    static void html(httplib::Response& res, const std::string& text, int status = 200) {
        res.status = status;
        res.set_content(text, "text/html; charset=utf-8");
    }
    // API callers get a stable code to test for and a message to read; pages show only the words,
    // escaped here, and ignore the code.
    static void problem(httplib::Response& res, bool api, int status, const std::string& code, const std::string& words) {
        if (api)
            json(res, {{"version", 1}, {"error", code}, {"message", words}}, status);
        else
            html(res, page("出错", "<p class=\"error\">" + h(words) + "</p>"), status);
    }

    // A page or API call: authorised, answered from the database, a database that cannot
    // be reached told as such (503), never as an empty factory.
    template <typename F>
    void guarded(const httplib::Request& req, httplib::Response& res, bool api, F&& f) {
        if (!authorised(req)) {
            if (api) {
                problem(res, true, 401, "token_required", "an access token is required (Authorization: Bearer …)");
            } else {
                // A browser is sent to the login form instead of being shown a bare 401, which is
                // kept for API callers.
                res.status = 303;
                res.set_header("Location", "/login");
            }
            return;
        }
        try {
            f();
        } catch (const DbError& e) {
            std::cerr << "clocktest-central: database: " << e.what() << "\n";
            problem(res, api, 503, "database_unavailable", api ? std::string("the central database did not answer")
                                                               : std::string("中央数据库没有回应，请稍后刷新。"));
        } catch (const std::exception& e) {
            std::cerr << "clocktest-central: " << e.what() << "\n";
            problem(res, api, 500, "internal", api ? std::string("internal error") : std::string("内部错误，请稍后刷新。"));
        }
    }

    void routes() {
        // Setting the headers here covers the pages, the API and the static files alike, so no
        // handler has to remember them. Cache-Control is added only if a handler has not chosen
        // its own; none here does, so nothing is to be stored.
        http.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Security-Policy", kCsp);
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Referrer-Policy", "no-referrer");
            res.set_header("X-Frame-Options", "DENY");
            if (!res.has_header("Cache-Control")) res.set_header("Cache-Control", "no-store");
        });
        // The static files and the login form are outside guarded(): a browser without a token is
        // redirected to /login, and that page needs its stylesheet.
        http.Get("/static/app.js", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kAppJs, "text/javascript; charset=utf-8");
        });
        http.Get("/static/style.css", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kStyleCss, "text/css; charset=utf-8");
        });
        http.Get("/login", [this](const httplib::Request&, httplib::Response& res) {
            html(res, page("登录", std::string(tokenRequired ? "" : "<p>本机访问不需要令牌。</p>") +
                                       "<h1>输入访问令牌</h1><form method=\"post\" action=\"/login\">"
                                       "<input type=\"password\" name=\"token\" autofocus> <button type=\"submit\">登录</button></form>"));
        });
        http.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string token = req.get_param_value("token");
            if (tokenRequired && !sameSecret(token, options.token)) {
                html(res, page("登录", "<p class=\"error\">令牌不对。</p><form method=\"post\" action=\"/login\">"
                                       "<input type=\"password\" name=\"token\" autofocus> <button type=\"submit\">登录</button></form>"),
                     403);
                return;
            }
            // By now the token equals the configured one, whose characters prepare() has limited,
            // so it cannot contain a ";" that would end the cookie value early. With no expiry
            // given, it lasts for the browser session.
            if (tokenRequired)
                res.set_header("Set-Cookie", std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
            // 303 makes the browser follow with a GET, so reloading the overview does not send the
            // token form again.
            res.status = 303;
            res.set_header("Location", "/");
        });
        http.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
            guarded(req, res, false, [&] { html(res, overviewPage(benchesDocument(db, overview()))); });
        });
        http.Get("/units", [this](const httplib::Request& req, httplib::Response& res) {
            guarded(req, res, false, [&] {
                std::string serial = req.get_param_value("serial");
                // A scanner may send the code with spaces or a CR around it.
                serial.erase(0, serial.find_first_not_of(" \t\r\n"));
                serial.erase(serial.find_last_not_of(" \t\r\n") + 1);
                res.status = 303;
                res.set_header("Location", serial.empty() ? std::string("/") : "/units/" + segment(serial));
            });
        });
        // (.+) also matches "/", so a serial containing one still arrives whole: httplib decodes
        // the %2F written by segment() before it matches the path.
        http.Get(R"(/units/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            guarded(req, res, false, [&] {
                const Json doc = unitDocument(db, req.matches[1]);
                // The page is sent either way, but an unknown serial gets status 404, so that a
                // program can tell without reading the text.
                html(res, unitPage(doc), doc["found"].get<bool>() ? 200 : 404);
            });
        });
        http.Get(R"(/benches/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            guarded(req, res, false, [&] {
                const Json doc = benchDocument(db, req.matches[1], overview());
                if (!doc["found"].get<bool>())
                    problem(res, false, 404, "not_found", "没有这个测试台。");
                else
                    html(res, benchPage(doc));
            });
        });
        http.Get("/capability", [this](const httplib::Request& req, httplib::Response& res) {
            guarded(req, res, false, [&] {
                std::int64_t from = 0, to = 0;
                if (!period(req, from, to)) {
                    problem(res, false, 400, "bad_range", "日期不对：起止日期如 2026-12-14，起不晚于止，最多 367 天。");
                    return;
                }
                const std::string group = req.get_param_value("group");
                const auto cut = group.find('|');
                // Undoes the joining done in capabilityPage(): the part before the first bar is
                // the mode and everything after it the limit text, further bars included. Without
                // a bar both are empty.
                html(res, capabilityPage(capabilityDocument(db, from, to, cut == std::string::npos ? "" : group.substr(0, cut),
                                                            cut == std::string::npos ? "" : group.substr(cut + 1))));
            });
        });
        http.Get("/api/v1/capability", [this](const httplib::Request& req, httplib::Response& res) {
            guarded(req, res, true, [&] {
                std::int64_t from = 0, to = 0;
                // Mode and limit must be given together or not at all, because a group is
                // identified by the pair; one alone would be ambiguous.
                if (!period(req, from, to) || (req.has_param("mode") != req.has_param("limit"))) {
                    problem(res, true, 400, "bad_range",
                            "from and to must be days as 2026-12-14, from not after to, at most 367 days; mode and limit go together");
                    return;
                }
                json(res, capabilityDocument(db, from, to, req.get_param_value("mode"), req.get_param_value("limit")));
            });
        });
        http.Get("/checks", [this](const httplib::Request& req, httplib::Response& res) {
            guarded(req, res, false, [&] {
                std::int64_t from = 0, to = 0;
                if (!checkPeriod(req, from, to)) {
                    problem(res, false, 400, "bad_range", "日期不对：起止日期如 2026-12-14，起不晚于止，最多 367 天。");
                    return;
                }
                html(res, checksPage(checksDocument(db, from, to)));
            });
        });
        http.Get("/api/v1/checks", [this](const httplib::Request& req, httplib::Response& res) {
            guarded(req, res, true, [&] {
                std::int64_t from = 0, to = 0;
                if (!checkPeriod(req, from, to)) {
                    problem(res, true, 400, "bad_range",
                            "from and to must be days as 2026-12-14, from not after to, at most 367 days");
                    return;
                }
                json(res, checksDocument(db, from, to));
            });
        });
        http.Get("/api/v1/benches", [this](const httplib::Request& req, httplib::Response& res) {
            guarded(req, res, true, [&] { json(res, benchesDocument(db, overview())); });
        });
        http.Get(R"(/api/v1/units/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            guarded(req, res, true, [&] {
                const Json doc = unitDocument(db, req.matches[1]);
                json(res, doc, doc["found"].get<bool>() ? 200 : 404);
            });
        });
        http.Get("/api/v1/yield", [this](const httplib::Request& req, httplib::Response& res) {
            guarded(req, res, true, [&] {
                std::int64_t from = 0, to = 0;
                // Unlike the other API calls, this one has no default period: both dates must be
                // present, so the default of today inside period() is never used.
                if (!req.has_param("from") || !req.has_param("to") || !period(req, from, to)) {
                    problem(res, true, 400, "bad_range",
                            "from and to must be days as 2026-12-14, from not after to, at most 367 days");
                    return;
                }
                json(res, yieldDocument(db, from, to));
            });
        });
        http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
            // httplib calls this for error statuses, including those a handler set itself, so a
            // reply that already has a body is left alone. What remains is mainly a path no route
            // matched, answered as JSON under /api/ and as a page elsewhere.
            if (!res.body.empty()) return;
            const bool api = req.path.rfind("/api/", 0) == 0;
            if (res.status == 404) problem(res, api, 404, "not_found", api ? "no such resource" : "没有这个页面。");
        });
    }
};

FactoryServer::FactoryServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Stops listening before the members are destroyed.
FactoryServer::~FactoryServer() { stop(); }

// Returns an empty string on success and otherwise the reason for not starting, as text for the
// operator. The settings and the database are checked before the port is bound, so a refused start
// never accepts a connection. It must succeed before run() is called.
std::string FactoryServer::prepare() {
    Impl& i = *impl_;
    // The length matters only when other machines can reach the server; on loopback the token may
    // be empty. The character check below applies in both cases, and an empty token passes it.
    if (i.tokenRequired && i.options.token.size() < 16)
        return "listening on " + i.options.host +
               " reaches beyond this computer: set an access token of 16 characters or more in the settings file "
               "([factory] token=)";
    // The token travels in a header and a cookie: letters, digits and - . _ ~ + / = only.
    if (i.options.token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~+/=") !=
        std::string::npos)
        return "the access token may hold only letters, digits and - . _ ~ + / =";
    try {
        // A non-empty answer is the database's reason not to be served from, and it stops the
        // start. The hint about SELECT is added only when the text begins with "the role";
        // rewording that message elsewhere would lose the hint.
        const std::string why = i.db.refusal();
        if (!why.empty())
            return "will not serve: " + why +
                   (why.rfind("the role", 0) == 0 ? " (use a role that may only SELECT; see docs/central.md)" : "");
    } catch (const DbError& e) {
        return std::string("cannot use the central database: ") + e.what();
    }
    // httplib calls this when it starts listening and deletes the pool itself. The thread count is
    // captured by value, so the function keeps no reference to the local variable i.
    i.http.new_task_queue = [n = i.options.threads] { return new httplib::ThreadPool(static_cast<std::size_t>(n)); };
    // The only request body expected is the short login form, so 65536 bytes is ample. The two
    // timeouts keep a stalled client from holding a worker thread for longer than about ten
    // seconds per read or write.
    i.http.set_payload_max_length(64 * 1024);
    i.http.set_read_timeout(10, 0);
    i.http.set_write_timeout(10, 0);
    i.routes();
    // With port 0 the system picks a free one, and port_ records which, so the real number is
    // known after binding.
    if (i.options.port == 0) {
        port_ = i.http.bind_to_any_port(i.options.host);
        if (port_ <= 0) return "cannot listen on " + i.options.host;
    } else {
        if (!i.http.bind_to_port(i.options.host, i.options.port))
            return "cannot listen on " + i.options.host + ":" + std::to_string(i.options.port) +
                   " (in use, or not an address of this computer)";
        port_ = i.options.port;
    }
    return {};
}

// Blocks the calling thread until stop() is called from another one. It relies on the socket bound
// by prepare(), and the object must outlive the call.
void FactoryServer::run() { impl_->http.listen_after_bind(); }

void FactoryServer::stop() {
    // The null test covers an object without an Impl. Calling this again once the server has
    // stopped does no harm, so the destructor can call it regardless.
    if (impl_) impl_->http.stop();
}

}  // namespace clocktest::factory
