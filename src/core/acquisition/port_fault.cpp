// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/acquisition/port_fault.h"

#include <cerrno>

namespace clocktest {

std::string portFaultText(PortFault fault, const std::string& detail) {
    switch (fault) {
    case PortFault::None: return {};
    case PortFault::NotFound: return "找不到设备（没有插上，或链接指向的设备不存在）";
    case PortFault::NoAccess:
        return "没有权限打开（串口属于 dialout 组：sudo usermod -aG dialout $USER 后重新登录；"
               "装了本程序的软件包时，USB 串口适配器重新插上即可使用）";
    case PortFault::Busy:
        return detail.empty() ? "设备正被另一个程序独占使用" : "设备正被另一个程序使用：" + detail;
    case PortFault::Locked: return "设备已被另一个程序锁定：" + detail;
    case PortFault::StaleLock: return "已结束的程序留下的锁文件挡住了设备：" + detail;
    case PortFault::NotSerial: return "这不是串口设备";
    case PortFault::Vanished: return "设备已断开（适配器拔出或测试仪关机）";
    case PortFault::Failed: return detail.empty() ? "打开失败" : "打开失败：" + detail;
    }
    return {};
}

std::string systemErrorText(int error) {
    switch (error) {
    case 0: return "原因不明";
    case ENOENT: return "找不到文件或设备";
    case ENODEV:
    case ENXIO: return "设备不存在或已断开";
    case EACCES:
    case EPERM: return "没有权限";
    case EBUSY: return "设备正被占用";
    case EIO: return "读写出错（设备可能已拔出）";
    case ENOTTY: return "不是串口设备";
    case EROFS: return "文件系统只读";
    case ENOSPC: return "磁盘已满";
    case EEXIST: return "已经存在";
    case ENOTDIR: return "路径中有一段不是文件夹";
    case EISDIR: return "是一个文件夹";
    case ELOOP: return "链接绕成了圈";
    case ENAMETOOLONG: return "路径太长";
    case EAGAIN: return "暂时不可用";
    case EMFILE:
    case ENFILE: return "打开的文件太多";
    case EINVAL: return "设备不接受这些设置";
    default: return "系统错误 " + std::to_string(error);
    }
}

}  // namespace clocktest
