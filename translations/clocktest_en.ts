<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>BenchCheck</name>
    <message>
        <source>已校验 %1</source>
        <translation>verified at %1</translation>
    </message>
    <message>
        <source>校验未通过（偏差 %1，允许 ±%2）</source>
        <translation>check failed (bias %1, allowed ±%2)</translation>
    </message>
    <message>
        <source>校验未通过</source>
        <translation>check failed</translation>
    </message>
    <message>
        <source>校验过期</source>
        <translation>check overdue</translation>
    </message>
    <message>
        <source>；参考钟已过校准期</source>
        <translation>; the reference clock is past its calibration date</translation>
    </message>
</context>
<context>
    <name>Central</name>
    <message>
        <source>读不到本机的记录文件</source>
        <translation>cannot read the local record file</translation>
    </message>
    <message>
        <source>服务器地址写得不对，请检查设置中的 url</source>
        <translation>the server address is wrong; check url in the settings</translation>
    </message>
    <message>
        <source>连不上服务器（服务器没有运行、地址不对或网络不通）</source>
        <translation>cannot reach the server (not running, wrong address or no network)</translation>
    </message>
    <message>
        <source>服务器没有回应</source>
        <translation>the server does not answer</translation>
    </message>
    <message>
        <source>服务器拒绝登录（用户名或密码不对，或服务器不允许本机登录）</source>
        <translation>the server refused the login (wrong user or password, or this PC is not allowed)</translation>
    </message>
    <message>
        <source>服务器上没有这个数据库</source>
        <translation>the server has no such database</translation>
    </message>
    <message>
        <source>没有在服务器上建表或写入的权限</source>
        <translation>no permission to create tables or write on the server</translation>
    </message>
    <message>
        <source>服务器资源不足（磁盘已满或连接数已满）</source>
        <translation>the server is out of resources (disk full or too many connections)</translation>
    </message>
    <message>
        <source>服务器关闭或重启了</source>
        <translation>the server shut down or restarted</translation>
    </message>
    <message>
        <source>服务器不接受数据</source>
        <translation>the server refuses the data</translation>
    </message>
    <message>
        <source>服务器不接受数据（错误代码 %1）</source>
        <translation>the server refuses the data (error code %1)</translation>
    </message>
    <message>
        <source>服务器上的表是较新版本的程序建的，本程序不能写入</source>
        <translation>the server tables were made by a newer version; this program cannot write to them</translation>
    </message>
    <message>
        <source>本机的编号（设置中的 bench）已被另一台电脑或另一份记录文件用过，服务器上的同号会话不是本机的</source>
        <translation>this PC's number (bench in the settings) is already used by another PC or another record file; the session with the same number on the server is not this PC's</translation>
    </message>
    <message>
        <source>中央数据库：未设置，读数只记在本机</source>
        <translation>Central database: not set up, readings are kept on this PC only</translation>
    </message>
    <message>
        <source>中央数据库 %1：</source>
        <translation>Central database %1: </translation>
    </message>
    <message>
        <source>还有 %1 个读数待转发（最早的在 %2）</source>
        <translation>%1 readings waiting to be sent (oldest at %2)</translation>
    </message>
    <message>
        <source>还有 %1 个读数待转发</source>
        <translation>%1 readings waiting to be sent</translation>
    </message>
    <message>
        <source>正在连接</source>
        <translation>connecting</translation>
    </message>
    <message>
        <source>已全部转发</source>
        <translation>all sent</translation>
    </message>
    <message>
        <source>正在转发</source>
        <translation>sending</translation>
    </message>
    <message>
        <source>；恢复后自动转发</source>
        <translation>; sends again by itself once it is back</translation>
    </message>
    <message>
        <source>；%1，恢复后自动补发</source>
        <translation>; %1, sent by itself once it is back</translation>
    </message>
    <message>
        <source>；%1</source>
        <translation>; %1</translation>
    </message>
    <message>
        <source>（地址有误）</source>
        <translation>(wrong address)</translation>
    </message>
    <message>
        <source>本机</source>
        <translation>local</translation>
    </message>
    <message>
        <source>建立不了加密连接（设置要求 sslmode=require 等，但服务器不支持加密或证书不对）</source>
        <translation>cannot make an encrypted connection (the settings ask for sslmode=require or similar, but the server offers no encryption or its certificate is not trusted)</translation>
    </message>
    <message>
        <source>含有服务器不能存的字符</source>
        <translation>they hold characters the server cannot store</translation>
    </message>
    <message>
        <source>数值超出服务器能存的范围</source>
        <translation>a number is beyond what the server can store</translation>
    </message>
    <message>
        <source>文字太长</source>
        <translation>a text is too long</translation>
    </message>
    <message>
        <source>内容服务器不接受</source>
        <translation>the server does not accept their content</translation>
    </message>
    <message>
        <source>；%1 个读数服务器拒收（%2，错误代码 %3），只留在本机记录中</source>
        <translation>; the server refused %1 readings (%2, error code %3); they are kept only in the local record</translation>
    </message>
    <message>
        <source>；改好之前不转发</source>
        <translation>; nothing is forwarded until this is fixed</translation>
    </message>
    <message>
        <source>；%1，改好之前不转发</source>
        <translation>; %1; nothing is forwarded until this is fixed</translation>
    </message>
</context>
<context>
    <name>CentralSettings</name>
    <message>
        <source>连接地址写得不对</source>
        <translation>the connection address is wrong</translation>
    </message>
</context>
<context>
    <name>ChannelStats</name>
    <message>
        <source>读数</source>
        <translation>Count</translation>
    </message>
    <message>
        <source>均值</source>
        <translation>Mean</translation>
    </message>
    <message>
        <source>标准差</source>
        <translation>SD</translation>
    </message>
    <message>
        <source>最小</source>
        <translation>Min</translation>
    </message>
    <message>
        <source>最大</source>
        <translation>Max</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>--scale 只用于窗口，不能与 --headless 同用</source>
        <translation>--scale is for the window only, not with --headless</translation>
    </message>
    <message>
        <source>%1 后面缺少值</source>
        <translation>%1 needs a value</translation>
    </message>
    <message>
        <source>不认识的选项“%1”</source>
        <translation>unknown option &apos;%1&apos;</translation>
    </message>
    <message>
        <source>多余的参数“%1”：窗口程序不读文件名</source>
        <translation>unexpected argument &apos;%1&apos;: the window program takes no file names</translation>
    </message>
    <message>
        <source>--language 只能是 zh（中文）或 en（English），不是“%1”</source>
        <translation>--language must be zh (Chinese) or en (English), not &apos;%1&apos;</translation>
    </message>
    <message>
        <source>--scale 只能是 auto、0 或 0.5 到 4 之间的数，不是“%1”</source>
        <translation>--scale must be auto, 0 or a number from 0.5 to 4, not &apos;%1&apos;</translation>
    </message>
</context>
<context>
    <name>FileWrite</name>
    <message>
        <source>已保存</source>
        <translation>saved</translation>
    </message>
    <message>
        <source>这是一个管道或设备，另一头没有程序在接收</source>
        <translation>this is a pipe or device with no program reading at the other end</translation>
    </message>
    <message>
        <source>接收的程序没有及时取走全部内容</source>
        <translation>the reading program did not take everything in time</translation>
    </message>
    <message>
        <source>接收的程序中途停止了接收</source>
        <translation>the reading program stopped reading part way</translation>
    </message>
    <message>
        <source>磁盘已满</source>
        <translation>the disk is full</translation>
    </message>
    <message>
        <source>磁盘配额已用完</source>
        <translation>the disk quota is used up</translation>
    </message>
    <message>
        <source>文件太大</source>
        <translation>the file is too large</translation>
    </message>
    <message>
        <source>没有写入这里的权限</source>
        <translation>no permission to write here</translation>
    </message>
    <message>
        <source>磁盘是只读的</source>
        <translation>the disk is read-only</translation>
    </message>
    <message>
        <source>文件夹不存在</source>
        <translation>the folder does not exist</translation>
    </message>
    <message>
        <source>路径中有一段不是文件夹</source>
        <translation>a part of the path is not a folder</translation>
    </message>
    <message>
        <source>这是一个文件夹，不是文件</source>
        <translation>this is a folder, not a file</translation>
    </message>
    <message>
        <source>这是一个符号链接，为安全起见不写入</source>
        <translation>this is a symbolic link; not written, for safety</translation>
    </message>
    <message>
        <source>文件名太长</source>
        <translation>the file name is too long</translation>
    </message>
    <message>
        <source>文件名无效</source>
        <translation>the file name is not valid</translation>
    </message>
    <message>
        <source>读写设备出错</source>
        <translation>input/output error on the device</translation>
    </message>
    <message>
        <source>系统错误 %1</source>
        <translation>system error %1</translation>
    </message>
</context>
<context>
    <name>Headless</name>
    <message>
        <source>参考钟文件 %1 读不出来，本次不做通道校验：%2</source>
        <translation>the reference clock file %1 cannot be read; the channels are not checked this run: %2</translation>
    </message>
    <message>
        <source>参考钟文件 %1 中无法使用、已略过：%2</source>
        <translation>skipped in the reference clock file %1, it cannot be used: %2</translation>
    </message>
    <message>
        <source>没能从记录中读出各通道上次的校验（%1），各通道的读数在重新校验之前标为校验过期</source>
        <translation>the channels&apos; last checks could not be read from the record (%1); each channel&apos;s readings are flagged check overdue until it is checked again</translation>
    </message>
    <message>
        <source>通道 %1：%2</source>
        <translation>channel %1: %2</translation>
    </message>
    <message>
        <source>--limit 要写一个普通的数，例如 1.7：%1</source>
        <translation>--limit takes a plain number such as 1.7: %1</translation>
    </message>
    <message>
        <source>%1 中的上下限有不是 UTF-8 的字节，按 \xNN 的写法原样记入记录</source>
        <translation>the limit in %1 has bytes that are not UTF-8; they go into the record written as \xNN</translation>
    </message>
    <message>
        <source>标准输出是关闭的（例如用了 &gt;&amp;-），读数不打印，只记入记录</source>
        <translation>standard output is closed (for example by &gt;&amp;-): readings are not printed, only recorded</translation>
    </message>
    <message>
        <source>标准输出跟不上，有 %1 行读数没有写到标准输出（读数都已记入记录；要等标准输出，加 --block-stdout）</source>
        <translation>standard output could not keep up: %1 reading rows were not written to it (every reading is in the record; to wait for standard output, add --block-stdout)</translation>
    </message>
    <message>
        <source>带 --headless 时不开窗口，照窗口的方式读串口、判定并记录；每个读数在标准输出上
写成一行 CSV（列与记录的 CSV 导出相同，第一行是列名），说明写在标准错误上。
收到 SIGINT、SIGTERM 或 SIGHUP 时结束本次记录并以 0 退出。

  --port COMn      打开 COM1 … COM6（默认 COM3），与窗口的端口列表相同：
                   工作目录中的 COMn 链接，没有时为 /dev/ttyS(n-1)
  --device 路径    直接打开这个设备，例如 /dev/ttyUSB0
  --mode 档位      ppm、sd（S/D，默认）或 sm（S/M）
  --limit 上下限   判定用的上下限；不给时从工作目录中该档位的上下限文件读
                   （sx00.edb、sx01.edb、sx02.edb），与窗口启动时相同
  --wait           启动时串口打不开也不退出，像窗口一样等它出现
  --block-stdout   标准输出跟不上时等它，哪怕记录因此停下；不加时读数照常记录，
                   标准输出放不下的行不写，结束时在标准错误上说明少写了几行
  --language zh|en 标准错误上说明的语言；不给时用设置文件中的，也不记入设置文件

带 --headless 时的退出码：0 正常结束；1 串口在启动时打不开（没有 --wait）
或标准输出写不进去；2 命令行有误。
</source>
        <translation>With --headless, no window: reads the serial port, judges and records as the window
does, and writes each reading as a CSV row on standard output (the columns of the
record&apos;s CSV export, the first line their names), messages on standard error. Ends
the session and exits with 0 on SIGINT, SIGTERM or SIGHUP.

  --port COMn      open COM1 ... COM6 (default COM3), as the window&apos;s port list:
                   the COMn link in the working directory, else /dev/ttyS(n-1)
  --device PATH    open this device instead, e.g. /dev/ttyUSB0
  --mode MODE      ppm, sd (S/D, the default) or sm (S/M)
  --limit LIMIT    the limit to judge against; without it, the mode&apos;s limit file
                   in the working directory (sx00.edb, sx01.edb, sx02.edb), as the
                   window reads it at start
  --wait           do not give up when the port does not open at start: wait for
                   it as the window does
  --block-stdout   wait for a slow reader of standard output even if the record
                   waits with it; without it readings are recorded as they come,
                   rows standard output cannot take are left out and counted on
                   standard error at the end
  --language zh|en the language of the messages on standard error; without it the
                   settings file&apos;s, and it is not kept there

Exit status with --headless: 0 normal end; 1 the port did not open at start
(without --wait) or standard output failed; 2 for a wrong command line.
</translation>
    </message>
    <message>
        <source>%1 后面少了值</source>
        <translation>%1 needs a value</translation>
    </message>
    <message>
        <source>--port 要写 COM1 到 COM6，不是“%1”</source>
        <translation>--port must be COM1 to COM6, not &apos;%1&apos;</translation>
    </message>
    <message>
        <source>--device 后面的设备路径是空的</source>
        <translation>--device: the device path is empty</translation>
    </message>
    <message>
        <source>--mode 要写 ppm、sd 或 sm，不是“%1”</source>
        <translation>--mode must be ppm, sd or sm, not &apos;%1&apos;</translation>
    </message>
    <message>
        <source>--limit 最多 %1 个字符</source>
        <translation>--limit takes at most %1 characters</translation>
    </message>
    <message>
        <source>不认识的选项“%1”</source>
        <translation>unknown option &apos;%1&apos;</translation>
    </message>
    <message>
        <source>--port 和 --device 只能选一个</source>
        <translation>give --port or --device, not both</translation>
    </message>
    <message>
        <source>标准输出已关闭（读取的一方已结束），记录到此结束</source>
        <translation>standard output was closed (its reader has ended); recording ends here</translation>
    </message>
    <message>
        <source>标准输出写不进去（%1），记录到此结束</source>
        <translation>cannot write to standard output (%1); recording ends here</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>记录 %1：%2，本次为第 %3 次</source>
        <translation>record %1: %2, this is session %3</translation>
    </message>
    <message>
        <source>记录 %1：%2</source>
        <translation>record %1: %2</translation>
    </message>
    <message>
        <source>%1（clocktest --help 列出选项）</source>
        <translation>%1 (clocktest --help lists the options)</translation>
    </message>
    <message>
        <source>档位 %1，上下限 %2（--limit）</source>
        <translation>mode %1, limit %2 (--limit)</translation>
    </message>
    <message>
        <source>档位 %1，上下限 %2（%3）</source>
        <translation>mode %1, limit %2 (%3)</translation>
    </message>
    <message>
        <source>档位 %1 的上下限文件 %2 读不出来，上下限为空，除 0 以外的读数都判为不合格（FAIL）</source>
        <translation>the limit file %2 of mode %1 cannot be read; the limit is empty, so every reading but 0 is judged FAIL</translation>
    </message>
    <message>
        <source>串口在启动时打不开，没有开始记录（加 --wait 可以等它出现）</source>
        <translation>the serial port did not open at start; nothing is recorded (--wait waits for it to appear)</translation>
    </message>
    <message>
        <source>上次第 %1 次没有正常结束，已在记录中把它结束</source>
        <translation>session %1 did not end normally last time; it has been ended in the record</translation>
    </message>
    <message>
        <source>收不到结束信号（%1），只能用 SIGKILL 结束，本次记录不会正常结束</source>
        <translation>cannot receive the end signals (%1); only SIGKILL can end the program, and this session will not end normally</translation>
    </message>
    <message>
        <source>记录第 %1 次已结束，%2 个读数在记录中</source>
        <translation>session %1 ended, %2 readings in the record</translation>
    </message>
    <message>
        <source>本次没有记录：%1</source>
        <translation>nothing recorded this time: %1</translation>
    </message>
</context>
<context>
    <name>LimitStore</name>
    <message>
        <source>打开32KPPM数据库失败！</source>
        <translation>Could not open the 32K PPM limit file!</translation>
    </message>
    <message>
        <source>打开32Ksd数据库失败！</source>
        <translation>Could not open the 32K S/D limit file!</translation>
    </message>
    <message>
        <source>打开32Ksm数据库失败！</source>
        <translation>Could not open the 32K S/M limit file!</translation>
    </message>
    <message>
        <source>打开32KSD数据库失败！</source>
        <translation>Could not save the 32K S/D limit file!</translation>
    </message>
    <message>
        <source>打开32KSM数据库失败！</source>
        <translation>Could not save the 32K S/M limit file!</translation>
    </message>
    <message>
        <source>打开上下限数据库失败！</source>
        <translation>Could not save the limit settings file!</translation>
    </message>
</context>
<context>
    <name>LinkStatus</name>
    <message>
        <source>已打开</source>
        <translation>open</translation>
    </message>
    <message>
        <source>，但这是主板上没有串口芯片的空端口，不会有数据 — 请插上 USB 串口适配器，在下面的列表中选中它并绑定</source>
        <translation>, but this is an on-board port with no UART, no data will come. Plug in a USB serial adapter, select it in the list below and bind it</translation>
    </message>
    <message>
        <source>，但 %1 没有收到数据 — 请检查测试仪是否开机、连线和所选串口。检测到的串口：%2</source>
        <translation>, but no data for %1. Check that the tester is on, the cable and the port chosen. Ports found: %2</translation>
    </message>
    <message>
        <source>%1 起断开 %2，已自动重新打开</source>
        <translation>cut off at %1 for %2, reopened by itself</translation>
    </message>
    <message>
        <source>未打开</source>
        <translation>not open</translation>
    </message>
    <message>
        <source>%1 起断开，已 %2；设备回来后自动重新打开</source>
        <translation>cut off since %1, for %2; reopens by itself when the device is back</translation>
    </message>
    <message>
        <source>设备可用时自动打开</source>
        <translation>opens by itself when the device is there</translation>
    </message>
    <message>
        <source>。检测到的串口：%1</source>
        <translation>. Ports found: %1</translation>
    </message>
    <message>
        <source>已收 %1 帧 · 丢弃坏帧 %2 帧 · 重同步丢弃 %3 字节 · 距上一帧 %4</source>
        <translation>%1 frames received · %2 damaged frames dropped · %3 bytes dropped resyncing · last frame %4 ago</translation>
    </message>
    <message>
        <source>%1 → %2：</source>
        <translation>%1 → %2: </translation>
    </message>
</context>
<context>
    <name>PortBinding</name>
    <message>
        <source>没有选中设备</source>
        <translation>No device selected</translation>
    </message>
    <message>
        <source>工作目录中的 %1 不是链接，没有改动它；请先把它移走或改名（%2）</source>
        <translation>%1 in the working folder is not a link and was left alone; move or rename it first (%2)</translation>
    </message>
    <message>
        <source>无法在 %1 中建立链接 %2：%3</source>
        <translation>Cannot make the link %2 in %1: %3</translation>
    </message>
</context>
<context>
    <name>PortFault</name>
    <message>
        <source>找不到设备（没有插上，或链接指向的设备不存在）</source>
        <translation>device not found (not plugged in, or the link points to no device)</translation>
    </message>
    <message>
        <source>没有权限打开（串口属于 dialout 组：sudo usermod -aG dialout $USER 后重新登录；装了本程序的软件包时，USB 串口适配器重新插上即可使用）</source>
        <translation>no permission to open (serial ports belong to the dialout group: sudo usermod -aG dialout $USER, then log in again; with this program&apos;s package installed, re-plug the USB serial adapter)</translation>
    </message>
    <message>
        <source>设备正被另一个程序独占使用</source>
        <translation>another program holds the device</translation>
    </message>
    <message>
        <source>设备正被另一个程序使用：%1</source>
        <translation>another program is using the device: %1</translation>
    </message>
    <message>
        <source>设备已被另一个程序锁定：%1</source>
        <translation>another program has locked the device: %1</translation>
    </message>
    <message>
        <source>已结束的程序留下的锁文件挡住了设备：%1</source>
        <translation>a lock file left by a program that has ended blocks the device: %1</translation>
    </message>
    <message>
        <source>这不是串口设备</source>
        <translation>this is not a serial device</translation>
    </message>
    <message>
        <source>设备已断开（适配器拔出或测试仪关机）</source>
        <translation>the device is gone (adapter unplugged or tester switched off)</translation>
    </message>
    <message>
        <source>打开失败</source>
        <translation>open failed</translation>
    </message>
    <message>
        <source>打开失败：%1</source>
        <translation>open failed: %1</translation>
    </message>
    <message>
        <source>原因不明</source>
        <translation>reason unknown</translation>
    </message>
    <message>
        <source>找不到文件或设备</source>
        <translation>no such file or device</translation>
    </message>
    <message>
        <source>设备不存在或已断开</source>
        <translation>no such device, or it is gone</translation>
    </message>
    <message>
        <source>没有权限</source>
        <translation>no permission</translation>
    </message>
    <message>
        <source>设备正被占用</source>
        <translation>the device is busy</translation>
    </message>
    <message>
        <source>读写出错（设备可能已拔出）</source>
        <translation>input/output error (the device may be unplugged)</translation>
    </message>
    <message>
        <source>不是串口设备</source>
        <translation>not a serial device</translation>
    </message>
    <message>
        <source>文件系统只读</source>
        <translation>read-only file system</translation>
    </message>
    <message>
        <source>磁盘已满</source>
        <translation>the disk is full</translation>
    </message>
    <message>
        <source>已经存在</source>
        <translation>already exists</translation>
    </message>
    <message>
        <source>路径中有一段不是文件夹</source>
        <translation>a part of the path is not a folder</translation>
    </message>
    <message>
        <source>是一个文件夹</source>
        <translation>is a folder</translation>
    </message>
    <message>
        <source>链接绕成了圈</source>
        <translation>the links go round in a loop</translation>
    </message>
    <message>
        <source>路径太长</source>
        <translation>the path is too long</translation>
    </message>
    <message>
        <source>暂时不可用</source>
        <translation>not available for now</translation>
    </message>
    <message>
        <source>打开的文件太多</source>
        <translation>too many open files</translation>
    </message>
    <message>
        <source>设备不接受这些设置</source>
        <translation>the device does not accept these settings</translation>
    </message>
    <message>
        <source>系统错误 %1</source>
        <translation>system error %1</translation>
    </message>
</context>
<context>
    <name>PortLock</name>
    <message>
        <source>（不明）</source>
        <translation>(unknown)</translation>
    </message>
    <message>
        <source>用户 %1 的程序 %2（进程 %3）</source>
        <translation>program %2 of user %1 (process %3)</translation>
    </message>
    <message>
        <source>%1正在使用它（锁文件 %2）</source>
        <translation>%1 is using it (lock file %2)</translation>
    </message>
    <message>
        <source>锁文件 %1 的主人查不到</source>
        <translation>the owner of lock file %1 cannot be found</translation>
    </message>
    <message>
        <source>%1（属于用户 %2），本程序无法删除它（%3），请执行 sudo rm %1</source>
        <translation>%1 (of user %2) cannot be removed by this program (%3); run sudo rm %1</translation>
    </message>
</context>
<context>
    <name>Record</name>
    <message>
        <source>读数正在记录</source>
        <translation>Readings are being recorded</translation>
    </message>
    <message>
        <source>记录未保存：记录文件没有打开</source>
        <translation>Not recorded: the record file is not open</translation>
    </message>
    <message>
        <source>记录未保存：记录文件已损坏，无法改名保留</source>
        <translation>Not recorded: the record file is damaged and could not be renamed aside</translation>
    </message>
    <message>
        <source>记录未保存：记录文件被另一个程序实例占用</source>
        <translation>Not recorded: another instance of the program holds the record file</translation>
    </message>
    <message>
        <source>记录未保存：记录文件或所在文件夹不允许写入</source>
        <translation>Not recorded: the record file or its folder cannot be written</translation>
    </message>
    <message>
        <source>记录未保存：磁盘已满</source>
        <translation>Not recorded: the disk is full</translation>
    </message>
    <message>
        <source>磁盘已满：%1 个读数暂存在内存中，腾出空间后自动写入记录</source>
        <translation>Disk full: %1 readings are held in memory and will be written to the record once there is room</translation>
    </message>
    <message>
        <source>写入记录文件出错：%1 个读数暂存在内存中，恢复后自动写入记录</source>
        <translation>Cannot write the record file: %1 readings are held in memory and will be written once it works again</translation>
    </message>
    <message>
        <source>；磁盘空间不足：只剩 %1 MB，请尽快腾出空间，否则记录将停止</source>
        <translation>; low disk space: only %1 MB left, free some space soon or recording will stop</translation>
    </message>
    <message>
        <source>记录未保存：写入记录文件出错</source>
        <translation>Not recorded: error writing the record file</translation>
    </message>
    <message>
        <source>记录未保存：记录文件是较新版本的程序写的</source>
        <translation>Not recorded: the record file was written by a newer version</translation>
    </message>
    <message>
        <source>记录未保存：无法打开记录文件</source>
        <translation>Not recorded: cannot open the record file</translation>
    </message>
    <message>
        <source>（%1 个读数没有记录）</source>
        <translation> (%1 readings not recorded)</translation>
    </message>
    <message>
        <source>；损坏的记录文件已改名为 %1 保留</source>
        <translation>; the damaged record file was kept as %1</translation>
    </message>
</context>
<context>
    <name>SerialDevices</name>
    <message>
        <source> · 序列号 %1</source>
        <translation> · serial %1</translation>
    </message>
    <message>
        <source> · 主板串口</source>
        <translation> · on-board port</translation>
    </message>
    <message>
        <source>没有检测到串口设备</source>
        <translation>no serial device found</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>（%1）</source>
        <translation> (%1)</translation>
    </message>
</context>
<context>
    <name>SerialPattern</name>
    <message>
        <source>格式是空的</source>
        <translation>the format is empty</translation>
    </message>
    <message>
        <source>“%1”不是有效的正则表达式：%2</source>
        <translation>&quot;%1&quot; is not a valid regular expression: %2</translation>
    </message>
    <message>
        <source>不符合序列号格式（%1），没有采用</source>
        <translation>not the serial format (%1)</translation>
    </message>
    <message>
        <source>1 到 64 个可打印字符</source>
        <translation>1 to 64 printable characters</translation>
    </message>
    <message>
        <source>格式 %1</source>
        <translation>format %1</translation>
    </message>
    <message>
        <source>有不认识的转义（注意：不支持 \1 这样的反向引用）</source>
        <translation>an unknown escape (note: backreferences such as \1 are not supported)</translation>
    </message>
    <message>
        <source>有不支持的写法（注意：不支持 (?= ) 这样的前后断言）</source>
        <translation>an unsupported construct (note: lookarounds such as (?= ) are not supported)</translation>
    </message>
    <message>
        <source>方括号 [ ] 写得不对</source>
        <translation>the brackets [ ] are wrong</translation>
    </message>
    <message>
        <source>圆括号 ( ) 不配对</source>
        <translation>the parentheses ( ) do not match</translation>
    </message>
    <message>
        <source>重复次数 { } 写得不对或超过 1000</source>
        <translation>a repeat count { } is wrong or above 1000</translation>
    </message>
    <message>
        <source>* + ? 前面缺少内容</source>
        <translation>* + ? has nothing before it</translation>
    </message>
    <message>
        <source>格式太大</source>
        <translation>the format is too large</translation>
    </message>
    <message>
        <source>写法有误</source>
        <translation>the format is written wrongly</translation>
    </message>
</context>
<context>
    <name>Verdict</name>
    <message>
        <source>上下限“%1”不是一个普通的数，只能按 %2 判定</source>
        <translation>the limit &quot;%1&quot; is not a plain number; it can only be judged as %2</translation>
    </message>
    <message>
        <source>上下限“%1”超出能判定的范围（最大约 3.4e38），所有读数都会判为合格</source>
        <translation>the limit &quot;%1&quot; is beyond what can be judged (at most about 3.4e38); every reading would pass</translation>
    </message>
</context>
<context>
    <name>clocktest::ClockTestApp</name>
    <message>
        <source>没有可分析的记录：</source>
        <translation>No record to study: </translation>
    </message>
    <message>
        <source>分析-第%1次.pdf</source>
        <translation>study-run-%1.pdf</translation>
    </message>
    <message>
        <source>分析-第%1次.csv</source>
        <translation>study-run-%1.csv</translation>
    </message>
    <message>
        <source>没有做分析：%1</source>
        <translation>No study was made: %1</translation>
    </message>
    <message>
        <source>没有做分析：记录读不出来（%1）</source>
        <translation>No study was made: the record cannot be read (%1)</translation>
    </message>
    <message>
        <source>已保存到 %1。</source>
        <translation>Saved to %1.</translation>
    </message>
    <message>
        <source>和</source>
        <translation> and </translation>
    </message>
    <message>
        <source>文件没有保存：%1</source>
        <translation>The files were not saved: %1</translation>
    </message>
    <message>
        <source>参考钟文件“%1”读不出来，本次不做通道校验：%2</source>
        <translation>The reference clock file “%1” cannot be read; the channels are not checked this run: %2</translation>
    </message>
    <message>
        <source>参考钟文件“%1”中有 %2 处无法使用，已略过：%3</source>
        <translation>%2 entries of the reference clock file “%1” cannot be used and were skipped:%3</translation>
    </message>
    <message>
        <source>没能从记录中读出各通道上次的校验（%1），各通道在重新校验之前显示为过期。</source>
        <translation>The channels&apos; last checks could not be read from the record (%1); each channel shows as overdue until it is checked again.</translation>
    </message>
    <message>
        <source>中央数据库：本机记录没有打开，读数不转发</source>
        <translation>Central database: the local record is not open, readings are not sent</translation>
    </message>
    <message>
        <source>记录：尚未打开</source>
        <translation>Record: not open yet</translation>
    </message>
    <message>
        <source>记录：已关闭</source>
        <translation>Record: off</translation>
    </message>
    <message>
        <source> · 通道 %1 的序列号已从记录恢复</source>
        <translation> · serial numbers of channel %1 restored from the record</translation>
    </message>
    <message>
        <source> · 启动时从记录恢复了 %1 个读数（上次未正常退出）</source>
        <translation> · %1 readings restored from the record at start (the last run did not end normally)</translation>
    </message>
    <message>
        <source> · %1:%2:%3 程序停顿了 %4 秒，其间积压的 %5 个读数时间为读取时刻，已在记录中标为积压</source>
        <translation> · at %1:%2:%3 the program had stood still for %4 s; the %5 readings that piled up meanwhile carry the time they were read and are marked as backlog in the record</translation>
    </message>
    <message>
        <source>没有可导出的记录：</source>
        <translation>No record to export: </translation>
    </message>
    <message>
        <source>记录-第%1次.csv</source>
        <translation>record-session-%1.csv</translation>
    </message>
    <message>
        <source>已导出 %1 个读数到“%2”。</source>
        <translation>Exported %1 readings to &quot;%2&quot;.</translation>
    </message>
    <message>
        <source>记录没有导出到“%1”：%2</source>
        <translation>The record was not exported to &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>设置文件“%1”读不出来（%2），序列号按默认格式（1 到 64 个可打印字符）检查。</source>
        <translation>The settings file &quot;%1&quot; cannot be read (%2); serials are checked against the default format (1 to 64 printable characters).</translation>
    </message>
    <message>
        <source>设置文件中的序列号格式不能用：%1。序列号按默认格式（1 到 64 个可打印字符）检查。</source>
        <translation>The serial format in the settings file cannot be used: %1. Serials are checked against the default format (1 to 64 printable characters).</translation>
    </message>
    <message>
        <source>序列号格式没有改：%1。仍按原来的格式（%2）检查。</source>
        <translation>Serial format not changed: %1. Serials are still checked against the old format (%2).</translation>
    </message>
    <message>
        <source>新的序列号格式本次运行已生效，但没有保存到“%1”（%2）；下次启动仍用原来的格式。</source>
        <translation>The new serial format is in use for this run, but it was not saved to &quot;%1&quot; (%2); the next start uses the old format.</translation>
    </message>
    <message>
        <source>下次启动仍用%1界面。</source>
        <translation>The next start stays in %1.</translation>
    </message>
    <message>
        <source>界面语言已设为%1，下次启动时生效。</source>
        <translation>Language set to %1; it takes effect at the next start.</translation>
    </message>
    <message>
        <source>界面语言没有保存到“%1”（%2），下次启动仍用原来的语言。</source>
        <translation>The language was not saved to &quot;%1&quot; (%2); the next start uses the old language.</translation>
    </message>
    <message>
        <source>没有可做报告的记录：</source>
        <translation>No record to report on: </translation>
    </message>
    <message>
        <source>班次报告-第%1次.pdf</source>
        <translation>shift-report-session-%1.pdf</translation>
    </message>
    <message>
        <source>报告没有写到“%1”：%2</source>
        <translation>The report was not written to &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>已把 %1 件的结果写到“%2”（每件在每个档位、上下限下各一行，共 %3 行）。</source>
        <translation>Wrote the results of %1 units to &quot;%2&quot; (one row per unit, mode and limit: %3 rows).</translation>
    </message>
    <message>
        <source>已把 %1 个读数、%2 件的班次报告（%3 页）写到“%4”。</source>
        <translation>Wrote the shift report of %1 readings and %2 units (%3 pages) to &quot;%4&quot;.</translation>
    </message>
    <message>
        <source>参考钟文件“%1”读不出来，不能在这里编辑：%2</source>
        <translation>The reference clock file &quot;%1&quot; cannot be read, so it cannot be edited here: %2</translation>
    </message>
    <message>
        <source>已保存参考钟文件“%1”（%2 个参考钟），现在起按它校验。</source>
        <translation>Saved the reference clock file &quot;%1&quot; (%2 reference clocks); checks use it from now on.</translation>
    </message>
    <message>
        <source>没有保存：参考钟文件“%1”在打开这个对话框之后被改过（可能有人直接编辑了它）。再按“保存”会用表中的内容覆盖它；要先看改过的内容，请按“取消”后重新打开。</source>
        <translation>Not saved: the reference clock file &quot;%1&quot; was changed after this dialog opened (someone may have edited it directly). Press Save again to replace it with the table; to see the changes first, press Cancel and open the dialog again.</translation>
    </message>
    <message>
        <source>参考钟文件“%1”没有保存：%2。原来的文件没有改动，仍按它校验；表中的修改还在，可以再试。</source>
        <translation>The reference clock file &quot;%1&quot; was not saved: %2. The old file is unchanged and checks still use it; your changes are still in the table, so you can try again.</translation>
    </message>
</context>
<context>
    <name>clocktest::DisplaySetup</name>
    <message>
        <source>界面语言和大小本次运行已生效，但没有保存到“%1”（%2）；下次启动仍用原来的设置。</source>
        <translation>The language and size are in use for this run, but were not saved to &quot;%1&quot; (%2); the next start uses the old settings.</translation>
    </message>
</context>
<context>
    <name>clocktest::LogBox</name>
    <message>
        <source>选中的内容超过 %1 个字符，只复制了前 %1 个字符。要保存整个日志，请用“保存”按钮。</source>
        <translation>The selection has more than %1 characters; only the first %1 were copied. To keep the whole log, use the Save button.</translation>
    </message>
    <message>
        <source>选中的内容超过 %1 个字符，一次剪切不了，日志没有改动。请少选一些再剪切；要保存整个日志，请用“保存”按钮。</source>
        <translation>The selection has more than %1 characters, too many to cut at once; the log is unchanged. Select less and cut again; to keep the whole log, use the Save button.</translation>
    </message>
    <message>
        <source>要粘贴的内容有 %1 个字符，太长了：日志框一次最多粘贴 %2 个字符，只粘贴了前 %2 个字符。</source>
        <translation>The text to paste has %1 characters, too long: a log box takes at most %2 characters at once, so only the first %2 were pasted.</translation>
    </message>
    <message>
        <source>撤销</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>重做</source>
        <translation>Redo</translation>
    </message>
    <message>
        <source>剪切</source>
        <translation>Cut</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>粘贴</source>
        <translation>Paste</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>全选</source>
        <translation>Select all</translation>
    </message>
</context>
<context>
    <name>clocktest::LogExporter</name>
    <message>
        <source>日志没有保存到文件“%1”：%2。
日志仍在窗口中，请另选位置再保存。</source>
        <translation>The log was not saved to &quot;%1&quot;: %2.
The log is still in the window; save it somewhere else.</translation>
    </message>
    <message>
        <source>通道%1日志.txt</source>
        <translation>channel%1-log.txt</translation>
    </message>
</context>
<context>
    <name>clocktest::MainWindow</name>
    <message>
        <source>欢迎使用时钟测试系统！本系统采用感应式传感器，测频范围1Hz至100MHz；由上位机与测试单元组成，一台上位机可带5至10路时钟测试通道；测试结果依次上传并保存在电脑中，便于统计；三种量程可选；设置自动保存，下次开机沿用；报警上下限可随时调整。技术支持电话：000-00000000，000-00000001；网址：www.example.com；联系人：技术部。</source>
        <translation>Welcome to the clock test system! It uses an inductive sensor and measures 1 Hz to 100 MHz. A PC and test units: one PC takes 5 to 10 clock test channels. Results are sent in turn and kept on the PC for statistics. Three ranges to choose from. Settings are saved and used again at the next start; the alarm limit can be changed at any time. Support phone: 000-00000000, 000-00000001; web: www.example.com; contact: technical department.</translation>
    </message>
    <message>
        <source>VORLEX 电子产品时钟测试系统</source>
        <translation>VORLEX Clock Test System</translation>
    </message>
    <message>
        <source>上下限</source>
        <translation>Limit</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>清屏</source>
        <translation>Clr</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>清空</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>编辑</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>频选</source>
        <translation>Frequency</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>主题</source>
        <translation>Topics</translation>
    </message>
    <message>
        <source>技术支持电话：000-00000000，000-00000001  QQ：00000000  网址：www.example.com</source>
        <translation>Support phone: 000-00000000, 000-00000001  QQ: 00000000  web: www.example.com</translation>
    </message>
    <message>
        <source>语言</source>
        <translation>Language</translation>
    </message>
</context>
<context>
    <name>clocktest::ReferenceDialog</name>
    <message>
        <source>参考钟</source>
        <translation>Reference clocks</translation>
    </message>
    <message>
        <source>已知偏差的参考钟：扫到表中的序列号时，这个读数是对该通道的校验，不算产品。</source>
        <translation>Clocks of known deviation: a reading of a serial in this table checks its channel and is not a product.</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>Serial</translation>
    </message>
    <message>
        <source>偏差（带正负号）</source>
        <translation>Deviation (signed)</translation>
    </message>
    <message>
        <source>不确定度</source>
        <translation>Uncertainty</translation>
    </message>
    <message>
        <source>单位</source>
        <translation>Unit</translation>
    </message>
    <message>
        <source>校准到期日</source>
        <translation>Calibration due</translation>
    </message>
    <message>
        <source>校准到期日写成 2027-06-30；不填表示不会过期。不确定度不填为 0。</source>
        <translation>Write the calibration due date as 2027-06-30; left empty, it never falls due. An empty uncertainty is 0.</translation>
    </message>
    <message>
        <source>添加一行</source>
        <translation>Add row</translation>
    </message>
    <message>
        <source>删除所选行</source>
        <translation>Remove selected rows</translation>
    </message>
    <message>
        <source>校验允许的偏差（公差宽度的 %）：</source>
        <translation>Bias a check may show (% of the tolerance width):</translation>
    </message>
    <message>
        <source>每个通道至少每隔多少小时校验一次：</source>
        <translation>Check each channel at least every (hours):</translation>
    </message>
    <message>
        <source>保存时按表中内容重写整个文件“%1”，文件中手写的注释不会保留。</source>
        <translation>Saving rewrites the whole file &quot;%1&quot; from the table; comments written in the file by hand are not kept.</translation>
    </message>
    <message>
        <source>注意：文件中现有 %1 行注释，保存后将不再保留。</source>
        <translation>Note: the file has %1 comment lines now; they are lost on saving.</translation>
    </message>
    <message>
        <source>注意：文件中有 %1 处无法使用的内容没有列在表中，保存后将不再保留。</source>
        <translation>Note: the file has %1 lines that cannot be used and are not in the table; they are lost on saving.</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>第 %1 行：</source>
        <translation>Row %1: </translation>
    </message>
    <message>
        <source>序列号是空的。</source>
        <translation>the serial is empty.</translation>
    </message>
    <message>
        <source>序列号“%1”含有不可打印的字符。</source>
        <translation>the serial &quot;%1&quot; has characters that cannot be printed.</translation>
    </message>
    <message>
        <source>序列号超过 %1 个字符，扫码框装不下。</source>
        <translation>the serial is longer than %1 characters, more than a scan field takes.</translation>
    </message>
    <message>
        <source>序列号“%1”与第 %2 行重复。</source>
        <translation>the serial &quot;%1&quot; is the same as in row %2.</translation>
    </message>
    <message>
        <source>偏差没有填。</source>
        <translation>the deviation is empty.</translation>
    </message>
    <message>
        <source>偏差“%1”不是数字。</source>
        <translation>the deviation &quot;%1&quot; is not a number.</translation>
    </message>
    <message>
        <source>不确定度“%1”不是 0 或更大的数字。</source>
        <translation>the uncertainty &quot;%1&quot; is not a number of 0 or more.</translation>
    </message>
    <message>
        <source>单位只能是 PPM、S/D 或 S/M。</source>
        <translation>the unit must be PPM, S/D or S/M.</translation>
    </message>
    <message>
        <source>校准到期日“%1”不是日期，应写成 2027-06-30 这样（或不填）。</source>
        <translation>the calibration due date &quot;%1&quot; is not a date; write it as 2027-06-30 (or leave it empty).</translation>
    </message>
    <message>
        <source>校验允许的偏差“%1”要大于 0、不超过 100（公差宽度的百分数）。</source>
        <translation>The bias a check may show, &quot;%1&quot;, must be above 0 and at most 100 (% of the tolerance width).</translation>
    </message>
    <message>
        <source>校验间隔“%1”要是大于 0 的小时数。</source>
        <translation>The check interval &quot;%1&quot; must be a number of hours above 0.</translation>
    </message>
    <message>
        <source>参考钟太多：文件会超过 64 KiB，程序读不全。</source>
        <translation>Too many reference clocks: the file would be over 64 KiB, more than the program reads.</translation>
    </message>
    <message>
        <source>没有保存，请先改正：</source>
        <translation>Not saved; correct these first:</translation>
    </message>
    <message>
        <source>正在保存…</source>
        <translation>Saving…</translation>
    </message>
</context>
<context>
    <name>clocktest::SaveQuestion</name>
    <message>
        <source>文件夹</source>
        <translation>Folder</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
</context>
<context>
    <name>clocktest::SerialFields</name>
    <message>
        <source>通道%1</source>
        <translation>Ch %1</translation>
    </message>
    <message>
        <source>扫码或输入序列号，回车</source>
        <translation>Scan or type a serial, Enter</translation>
    </message>
    <message>
        <source>序列号格式…</source>
        <translation>Serial format…</translation>
    </message>
    <message>
        <source>序列号格式：%1。清空后回车表示本通道没有被测件。</source>
        <translation>Serial format: %1. Clear and press Enter when the channel has no unit.</translation>
    </message>
    <message>
        <source>本通道没有序列号，读数不归入任何一件</source>
        <translation>No serial: readings go to no unit</translation>
    </message>
    <message>
        <source>已从记录恢复（上次未正常退出），等待读数</source>
        <translation>Restored from the record (the last run did not end normally); waiting for readings</translation>
    </message>
    <message>
        <source>已采用，等待本档位、本上下限下的读数</source>
        <translation>Taken; waiting for readings in this mode and limit</translation>
    </message>
    <message>
        <source>%1 个读数（不合格 %2）· 最小 %3 · 最大 %4 · 均值 %5 %6 · 本件%7</source>
        <translation>%1 readings (%2 failed) · min %3 · max %4 · mean %5 %6 · unit %7</translation>
    </message>
    <message>
        <source>合格</source>
        <translation>PASS</translation>
    </message>
    <message>
        <source>不合格</source>
        <translation>FAIL</translation>
    </message>
    <message>
        <source>%1；本通道暂无序列号，请重扫</source>
        <translation>%1; no serial, scan again</translation>
    </message>
</context>
<context>
    <name>clocktest::SerialLink</name>
    <message>
        <source>找不到设备</source>
        <translation>device not found</translation>
    </message>
    <message>
        <source>没有权限或设备正被占用</source>
        <translation>no permission, or the device is busy</translation>
    </message>
    <message>
        <source>已经打开</source>
        <translation>already open</translation>
    </message>
    <message>
        <source>没有打开</source>
        <translation>not open</translation>
    </message>
    <message>
        <source>写出错</source>
        <translation>write error</translation>
    </message>
    <message>
        <source>读出错</source>
        <translation>read error</translation>
    </message>
    <message>
        <source>设备不可用（可能已拔出）</source>
        <translation>device not available (maybe unplugged)</translation>
    </message>
    <message>
        <source>设备不支持串口设置</source>
        <translation>the device does not take serial settings</translation>
    </message>
    <message>
        <source>超时</source>
        <translation>timed out</translation>
    </message>
    <message>
        <source>原因不明</source>
        <translation>reason unknown</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
</context>
<context>
    <name>clocktest::SidePanel</name>
    <message>
        <source>测量系统分析…</source>
        <translation>Gauge study…</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Checks</translation>
    </message>
    <message>
        <source>未通过</source>
        <translation>failed</translation>
    </message>
    <message>
        <source>过期</source>
        <translation>overdue</translation>
    </message>
    <message>
        <source>通道%1：%2</source>
        <translation>Ch %1: %2</translation>
    </message>
    <message>
        <source>被测件序列号（扫码后回车，自动跳到下一通道）</source>
        <translation>Unit serials (scan, Enter moves to the next channel)</translation>
    </message>
    <message>
        <source>各通道统计（自清屏或换档起）</source>
        <translation>Statistics per channel (since clear or mode change)</translation>
    </message>
    <message>
        <source>通道%1</source>
        <translation>Ch %1</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>导出本次记录 (CSV)…</source>
        <translation>Export this run (CSV)…</translation>
    </message>
    <message>
        <source>班次报告 (PDF/CSV)…</source>
        <translation>Shift report (PDF/CSV)…</translation>
    </message>
    <message>
        <source>检测到的串口设备；选中一个，点右边的按钮把它绑定到当前的 COM 口</source>
        <translation>Serial devices found; select one and click the button on the right to bind it to the current COM port</translation>
    </message>
    <message>
        <source>绑定到 %1
并打开</source>
        <translation>Bind to %1
and open</translation>
    </message>
    <message>
        <source>没有检测到串口设备（USB 串口适配器插上后会出现在这里）</source>
        <translation>No serial device found (a USB serial adapter shows here once plugged in)</translation>
    </message>
    <message>
        <source>参考钟…</source>
        <translation>References…</translation>
    </message>
</context>
<context>
    <name>clocktest::StudyDialog</name>
    <message>
        <source>请至少填一个要保存的文件（PDF 或 CSV）。</source>
        <translation>Give at least one file to save (PDF or CSV).</translation>
    </message>
    <message>
        <source>公差宽度要大于 0。</source>
        <translation>The tolerance width must be a number above 0.</translation>
    </message>
    <message>
        <source>请选择参考钟。</source>
        <translation>Choose a reference clock.</translation>
    </message>
    <message>
        <source>通道要在 1 到 5 之间。</source>
        <translation>The channel must be 1 to 5.</translation>
    </message>
    <message>
        <source>开始时间晚于结束时间。</source>
        <translation>The start is later than the end.</translation>
    </message>
    <message>
        <source>测量系统分析</source>
        <translation>Gauge study</translation>
    </message>
    <message>
        <source>一类分析（一个参考钟在一个通道上的重复性和偏差）</source>
        <translation>Type 1 (repeatability and bias of one reference clock on one channel)</translation>
    </message>
    <message>
        <source>量具重复性和再现性（多件产品在各通道上各测几次）</source>
        <translation>Gauge R&amp;R (several units measured a few times on each channel)</translation>
    </message>
    <message>
        <source>分析：</source>
        <translation>Study:</translation>
    </message>
    <message>
        <source>参考钟：</source>
        <translation>Reference clock:</translation>
    </message>
    <message>
        <source>通道：</source>
        <translation>Channel:</translation>
    </message>
    <message>
        <source>本次运行的读数</source>
        <translation>The readings of this run</translation>
    </message>
    <message>
        <source>这段时间内的读数：</source>
        <translation>The readings from</translation>
    </message>
    <message>
        <source>范围：</source>
        <translation>Readings:</translation>
    </message>
    <message>
        <source>到</source>
        <translation>to</translation>
    </message>
    <message>
        <source>不填时为读数上下限的两倍</source>
        <translation>empty: twice the readings&apos; limit</translation>
    </message>
    <message>
        <source>公差宽度：</source>
        <translation>Tolerance width:</translation>
    </message>
    <message>
        <source>PDF 保存到：</source>
        <translation>Save the PDF to:</translation>
    </message>
    <message>
        <source>CSV 保存到：</source>
        <translation>Save the CSV to:</translation>
    </message>
    <message>
        <source>开始分析</source>
        <translation>Make the study</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>参考钟文件里没有参考钟，不能做一类分析。</source>
        <translation>The reference clock file lists no reference clock: no Type-1 study can be made.</translation>
    </message>
    <message>
        <source>只测了 %1 件产品，至少要 %2 件</source>
        <translation>only %1 units measured; at least %2 are needed</translation>
    </message>
    <message>
        <source>只用了 %1 个通道，至少要 %2 个</source>
        <translation>only %1 channels used; at least %2 are needed</translation>
    </message>
    <message>
        <source>每件在一个通道上只放了 %1 次，至少要 %2 次</source>
        <translation>each unit was placed %1 times on a channel; at least %2 are needed</translation>
    </message>
    <message>
        <source>产品 %1 在通道 %2 上：%3 次，应为 %4 次</source>
        <translation>unit %1 on channel %2: %3 of %4 trials</translation>
    </message>
    <message>
        <source>产品 %1 在通道 %2 上：%3 次，多于应有的 %4 次</source>
        <translation>unit %1 on channel %2: %3 trials, %4 expected</translation>
    </message>
    <message>
        <source>一类分析：参考钟 %1，通道 %2，%3 个读数。
</source>
        <translation>Type-1 study: reference clock %1, channel %2, %3 readings.
</translation>
    </message>
    <message>
        <source>平均 %1 %2，标准差 %3，偏差 %4（参考值 %5，公差宽度 %6）；Cg = %7，Cgk = %8。
</source>
        <translation>Mean %1 %2, standard deviation %3, bias %4 (reference %5, tolerance width %6); Cg = %7, Cgk = %8.
</translation>
    </message>
    <message>
        <source>读数少于 %1 个，不能下结论。</source>
        <translation>Fewer than %1 readings: no conclusion can be drawn.</translation>
    </message>
    <message>
        <source>结论：这个通道合格（Cg 和 Cgk 都不低于 1.33）。</source>
        <translation>Verdict: this channel is capable (Cg and Cgk both 1.33 or more).</translation>
    </message>
    <message>
        <source>结论：这个通道不合格（Cg 和 Cgk 都要达到 1.33）。</source>
        <translation>Verdict: this channel is not capable (Cg and Cgk must both reach 1.33).</translation>
    </message>
    <message>
        <source>偏差明显不为零。</source>
        <translation> The bias is significantly different from zero.</translation>
    </message>
    <message>
        <source>注意：参考钟已过校准期。</source>
        <translation> Note: the reference clock is past its calibration due date.</translation>
    </message>
    <message>
        <source>设计不完整，没有计算，也没有保存文件。还缺：</source>
        <translation>The design is not complete: nothing was computed or saved. Missing:</translation>
    </message>
    <message>
        <source>量具重复性和再现性：%1 件 × %2 个通道 × %3 次。
</source>
        <translation>Gauge R&amp;R: %1 units × %2 channels × %3 trials.
</translation>
    </message>
    <message>
        <source>%GRR 占总变差 %1 %，占公差 %2 %，可区分的等级数 %3。
</source>
        <translation>%GRR %1 % of total variation, %2 % of tolerance, ndc %3.
</translation>
    </message>
    <message>
        <source>结论：可以接受（低于 10 %）。</source>
        <translation>Verdict: acceptable (under 10 %).</translation>
    </message>
    <message>
        <source>结论：有条件接受（10 % 到 30 %）。</source>
        <translation>Verdict: conditionally acceptable (10 to 30 %).</translation>
    </message>
    <message>
        <source>结论：不能接受（高于 30 %）。</source>
        <translation>Verdict: not acceptable (over 30 %).</translation>
    </message>
    <message>
        <source>参考钟的读数没有算作产品。</source>
        <translation> Readings of reference clocks were not counted as units.</translation>
    </message>
</context>
<context>
    <name>clocktest::TrendPlot</name>
    <message>
        <source>偏差 (%1)</source>
        <translation>Deviation (%1)</translation>
    </message>
    <message>
        <source>偏差趋势（最近 5 分钟）</source>
        <translation>Deviation trend (last 5 minutes)</translation>
    </message>
    <message>
        <source>上下限</source>
        <translation>Limit</translation>
    </message>
    <message>
        <source>时间 (min)</source>
        <translation>Time (min)</translation>
    </message>
</context>
<context>
    <name>clocktest::WindowSettings</name>
    <message>
        <source>上下限没有保存：下次启动仍用原来保存的值。
框中的值仍用于判定，可再按“保存”重试。</source>
        <translation>The limit is not saved: the next start uses the old saved value.
The value in the box is still used to judge; click Save to try again.</translation>
    </message>
</context>
<context>
    <name>clocktest::main</name>
    <message>
        <source>文本文件 (*.txt)</source>
        <translation>Text files (*.txt)</translation>
    </message>
    <message>
        <source>所有文件 (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>CSV 表格 (*.csv)</source>
        <translation>CSV tables (*.csv)</translation>
    </message>
    <message>
        <source>班次报告 PDF (*.pdf)</source>
        <translation>Shift report PDF (*.pdf)</translation>
    </message>
    <message>
        <source>各件结果 CSV 表格 (*.csv)</source>
        <translation>Unit results CSV table (*.csv)</translation>
    </message>
    <message>
        <source>序列号格式</source>
        <translation>Serial format</translation>
    </message>
    <message>
        <source>扫到的序列号必须整个符合这个正则表达式（默认 [[:print:]]{1,64}：1 到 64 个可打印字符）。
例如 CK[0-9]{8} 表示 CK 后跟 8 位数字。</source>
        <translation>A scanned serial must match this regular expression as a whole (default [[:print:]]{1,64}: 1 to 64 printable characters).
For example CK[0-9]{8} is CK followed by 8 digits.</translation>
    </message>
    <message>
        <source>用法：clocktest [--language zh|en] [--scale auto|倍数] [Qt 的选项]
  或：clocktest --headless [--port COMn | --device 路径] [--mode ppm|sd|sm] [--limit 上下限] [--wait]
             [--block-stdout]

多通道石英钟测试仪的电脑端程序：从串口读测试仪送来的各通道读数，以大字显示 PPM、
秒/天或秒/月的偏差，按上下限判为合格（PASS）或不合格（FAIL），每通道记日志，
每个读数记入工作目录中的记录文件 clocktest-records.sqlite。

  --language zh|en   界面的语言：zh 中文（默认）或 en 英文
  --scale auto|倍数  窗口的大小：auto 或 0 按屏幕缩放（默认），或 0.5 到 4 的倍数
                     这两项记入设置文件 ~/.config/clocktest/clocktest.conf，下次启动沿用
  -h, --help         显示本说明后退出
  --version          显示版本后退出
  Qt 的选项（如 -platform xcb、-style fusion）交给 Qt。

退出码：0 窗口正常关闭；2 命令行有误。

</source>
        <translation>Usage: clocktest [--language zh|en] [--scale auto|FACTOR] [Qt options]
  or:  clocktest --headless [--port COMn | --device PATH] [--mode ppm|sd|sm] [--limit LIMIT] [--wait]
             [--block-stdout]

PC side of a multi-channel quartz clock tester: reads each channel&apos;s readings from
the test unit on the serial port, shows the deviation in PPM, seconds per day or
seconds per month in large digits, judges each PASS or FAIL against the limit, keeps
a log per channel, and records every reading in the record file
clocktest-records.sqlite in the working directory.

  --language zh|en   the window&apos;s language: zh Chinese (the default) or en English
  --scale auto|FACTOR
                     the window&apos;s size: auto or 0 fits the screen (the default), or
                     a factor from 0.5 to 4. Both are kept in the settings file
                     ~/.config/clocktest/clocktest.conf for the next start
  -h, --help         print this text and exit
  --version          print the version and exit
  Qt&apos;s own options (such as -platform xcb, -style fusion) are passed to Qt.

Exit status: 0 when the window was closed normally; 2 for a wrong command line.

</translation>
    </message>
    <message>
        <source>%1（clocktest --help 列出选项）</source>
        <translation>%1 (clocktest --help lists the options)</translation>
    </message>
    <message>
        <source>找不到 Qt 自带的中文翻译（Debian 软件包 qt6-translations-l10n），对话框里的按钮和菜单会是英文</source>
        <translation>Qt&apos;s own Chinese translation is missing (Debian package qt6-translations-l10n): the dialogs&apos; buttons and menus will be in English</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>通道 %1 的日志中有输入的内容还没有保存。关闭前保存吗？</source>
        <translation>The log of channel %1 holds typed text that has not been saved. Save it before closing?</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>不保存</source>
        <translation>Don't Save</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>上次程序没有正常关闭，通道 %1 的日志中输入的内容没有保存。要恢复这些内容吗？</source>
        <translation>The program did not close normally last time, and text typed into the log of channel %1 was not saved. Restore it?</translation>
    </message>
    <message>
        <source>恢复</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>不恢复</source>
        <translation>Don't Restore</translation>
    </message>
</context>
</TS>
