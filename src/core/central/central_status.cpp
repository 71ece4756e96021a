// SPDX-License-Identifier: GPL-3.0-or-later
// The central server's status line, in plain Chinese words (central_status.h).
#include "core/central/central_status.h"

#include "core/text/words.h"

namespace clocktest {

namespace {

// Puts a CentralStatus snapshot into one line of text: the server's label, words for the state,
// then what is waiting and what was refused. centralStatusText first prepares the waiting and
// refused parts as separate strings, left empty when their counts are zero, and the state then
// decides how they are joined. For a failure, faultText names the cause and needsSomeone picks the
// ending. The wording goes through translate, and nothing is kept from one call to the next.
std::string clockText(const WallTime& t) {
    const LocalTime l = t.local();
    // Pads to two digits, so 7 minutes past 9 reads 09:07 and not 9:7.
    auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    return two(l.hour) + ":" + two(l.minute) + ":" + two(l.second);
}

std::string faultText(CentralFault fault, const std::string& sqlState) {
    // There is no default case, which lets a compiler warn when a fault is added without words;
    // the return after the switch covers a value outside the list.
    switch (fault) {
    case CentralFault::None: return {};
    case CentralFault::LocalRecord: return translate("Central", "读不到本机的记录文件");
    case CentralFault::BadAddress: return translate("Central", "服务器地址写得不对，请检查设置中的 url");
    case CentralFault::Unreachable: return translate("Central", "连不上服务器（服务器没有运行、地址不对或网络不通）");
    case CentralFault::Timeout: return translate("Central", "服务器没有回应");
    case CentralFault::Auth: return translate("Central", "服务器拒绝登录（用户名或密码不对，或服务器不允许本机登录）");
    case CentralFault::NoDatabase: return translate("Central", "服务器上没有这个数据库");
    case CentralFault::Permission: return translate("Central", "没有在服务器上建表或写入的权限");
    case CentralFault::ServerFull: return translate("Central", "服务器资源不足（磁盘已满或连接数已满）");
    case CentralFault::ServerGone: return translate("Central", "服务器关闭或重启了");
    case CentralFault::Refused:
        return sqlState.empty() ? translate("Central", "服务器不接受数据")
                                : fill(translate("Central", "服务器不接受数据（错误代码 %1）"), {sqlState});
    case CentralFault::NewerSchema: return translate("Central", "服务器上的表是较新版本的程序建的，本程序不能写入");
    case CentralFault::SessionClash:
        return translate("Central",
                         "本机的编号（设置中的 bench）已被另一台电脑或另一份记录文件用过，服务器上的同号会话不是本机的");
    case CentralFault::Tls:
        return translate("Central", "建立不了加密连接（设置要求 sslmode=require 等，但服务器不支持加密或证书不对）");
    }
    return {};
}

// Faults that last until someone changes the settings or the server: waiting does not help.
bool needsSomeone(CentralFault fault) {
    // The other faults, such as Timeout or ServerGone, get the ending that promises forwarding
    // will resume. A new fault falls in that group unless it is added here.
    return fault == CentralFault::BadAddress || fault == CentralFault::Auth || fault == CentralFault::NoDatabase ||
           fault == CentralFault::Permission || fault == CentralFault::NewerSchema ||
           fault == CentralFault::SessionClash || fault == CentralFault::Tls;
}

// What about a reading's content the server refused, in plain words.
std::string contentText(const std::string& sqlState) {
    // These are PostgreSQL's SQLSTATE codes. Codes without words of their own, such as the
    // constraint violations of class 23, get the general sentence below, and the caller prints the
    // code beside it.
    if (sqlState == "22021" || sqlState == "22P05") return translate("Central", "含有服务器不能存的字符");
    if (sqlState == "22003") return translate("Central", "数值超出服务器能存的范围");
    if (sqlState == "22001") return translate("Central", "文字太长");
    return translate("Central", "内容服务器不接受");
}

}  // namespace

std::string centralStatusText(const CentralStatus& s) {
    // Returns before the label is used, since without a server there is none to name.
    if (s.state == CentralState::Off) return translate("Central", "中央数据库：未设置，读数只记在本机");
    std::string text = fill(translate("Central", "中央数据库 %1："), {s.server});
    std::string behind;
    if (s.behind > 0) {
        // The time is optional: without it the line gives only the count.
        behind = s.behindSince ? fill(translate("Central", "还有 %1 个读数待转发（最早的在 %2）"),
                                      {std::to_string(s.behind), clockText(*s.behindSince)})
                               : fill(translate("Central", "还有 %1 个读数待转发"), {std::to_string(s.behind)});
    }
    // Readings set aside stay set aside whatever the state: said in every one of them.
    std::string refused;
    if (s.refused > 0)
        refused = fill(translate("Central", "；%1 个读数服务器拒收（%2，错误代码 %3），只留在本机记录中"),
                       {std::to_string(s.refused), contentText(s.refusedSqlState), s.refusedSqlState});
    switch (s.state) {
    // Already handled at the top; the case keeps the switch complete.
    case CentralState::Off: break;
    case CentralState::Starting: text += translate("Central", "正在连接"); break;
    case CentralState::UpToDate: text += translate("Central", "已全部转发"); break;
    // The worker sets Behind from its list of pending work but takes the count separately, so a
    // count of zero is provided for with a plain "being forwarded".
    case CentralState::Behind: text += behind.empty() ? translate("Central", "正在转发") : behind; break;
    case CentralState::Failing:
        // With Timeout and 3 readings waiting since an unknown time, the text after the label is
        // "服务器没有回应；还有 3 个读数待转发，恢复后自动补发".
        text += faultText(s.fault, s.sqlState);
        // Only a fault that passes by itself may promise that forwarding resumes by itself.
        if (needsSomeone(s.fault))
            text += behind.empty() ? translate("Central", "；改好之前不转发")
                                   : fill(translate("Central", "；%1，改好之前不转发"), {behind});
        else
            text += behind.empty() ? translate("Central", "；恢复后自动转发")
                                   : fill(translate("Central", "；%1，恢复后自动补发"), {behind});
        // The waiting part is already in the sentence, so this case returns by itself.
        return text + refused;
    }
    // Behind has used the waiting part as its main words and UpToDate leaves it out, so only
    // Starting adds it here: "正在连接；还有 3 个读数待转发".
    if (s.state == CentralState::Starting && !behind.empty()) text += fill(translate("Central", "；%1"), {behind});
    return text + refused;
}

}  // namespace clocktest
