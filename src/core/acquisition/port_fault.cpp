// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/acquisition/port_fault.h"

#include <cerrno>

#include "core/text/words.h"

namespace clocktest {

// Words the reasons why a port cannot be used: portFaultText explains a PortFault, adding advice
// or a detail where it has one, and systemErrorText does the same for an errno value. Both take
// their sentences from translate and insert details with fill.
std::string portFaultText(PortFault fault, const std::string& detail) {
    switch (fault) {
    case PortFault::None: return {};
    case PortFault::NotFound: return translate("PortFault", "找不到设备（没有插上，或链接指向的设备不存在）");
    case PortFault::NoAccess:
        return translate("PortFault",
                         "没有权限打开（串口属于 dialout 组：sudo usermod -aG dialout $USER 后重新登录；"
                         "装了本程序的软件包时，USB 串口适配器重新插上即可使用）");
    case PortFault::Busy:
        // With no holder known, a wording without the colon is used, so the sentence does not end
        // in an empty detail.
        return detail.empty() ? translate("PortFault", "设备正被另一个程序独占使用")
                              : fill(translate("PortFault", "设备正被另一个程序使用：%1"), {detail});
    case PortFault::Locked: return fill(translate("PortFault", "设备已被另一个程序锁定：%1"), {detail});
    case PortFault::StaleLock: return fill(translate("PortFault", "已结束的程序留下的锁文件挡住了设备：%1"), {detail});
    case PortFault::NotSerial: return translate("PortFault", "这不是串口设备");
    case PortFault::Vanished: return translate("PortFault", "设备已断开（适配器拔出或测试仪关机）");
    case PortFault::Failed: return detail.empty() ? translate("PortFault", "打开失败")
                                             : fill(translate("PortFault", "打开失败：%1"), {detail});
    }
    // Placed after the switch instead of in a default label, so a compiler can still warn when a
    // new enumerator has no case.
    return {};
}

std::string systemErrorText(int error) {
    switch (error) {
    // Zero is no error number, so it reads as an unknown reason and not as success.
    case 0: return translate("PortFault", "原因不明");
    case ENOENT: return translate("PortFault", "找不到文件或设备");
    case ENODEV:
    case ENXIO: return translate("PortFault", "设备不存在或已断开");
    case EACCES:
    case EPERM: return translate("PortFault", "没有权限");
    case EBUSY: return translate("PortFault", "设备正被占用");
    case EIO: return translate("PortFault", "读写出错（设备可能已拔出）");
    case ENOTTY: return translate("PortFault", "不是串口设备");
    case EROFS: return translate("PortFault", "文件系统只读");
    case ENOSPC: return translate("PortFault", "磁盘已满");
    case EEXIST: return translate("PortFault", "已经存在");
    case ENOTDIR: return translate("PortFault", "路径中有一段不是文件夹");
    case EISDIR: return translate("PortFault", "是一个文件夹");
    case ELOOP: return translate("PortFault", "链接绕成了圈");
    case ENAMETOOLONG: return translate("PortFault", "路径太长");
    case EAGAIN: return translate("PortFault", "暂时不可用");
    // EMFILE is the limit of this process, ENFILE that of the whole system; both get one text.
    case EMFILE:
    case ENFILE: return translate("PortFault", "打开的文件太多");
    case EINVAL: return translate("PortFault", "设备不接受这些设置");
    // Any other number is shown as it is, so it can still be looked up.
    default: return fill(translate("PortFault", "系统错误 %1"), {std::to_string(error)});
    }
}

}  // namespace clocktest
