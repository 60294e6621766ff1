// The catalogues of the interface and of the layers below the shell: every
// text the interface shows (context, source, English, and
// the Chinese catalogue's text) against the built catalogues, and each
// layer's pair of .ts files against what lupdate finds in that layer's
// sources: every text found has a finished translation in both files, and
// the files hold nothing else but texts of classes still to come that the
// table below names.
#include "AppResources.h"
#include "stretched_wait.h"

#include "qt_printers.h"

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {

// One row serves two tests: the first looks up its translations in the built catalogues, the
// second uses its context and source to excuse an entry that a layer's sources do not have yet.
struct Text
{
    const char *context;
    // The lookup key, compared as it stands: a changed space or punctuation mark makes it another
    // text, which the catalogues then do not find.
    const char *source;
    const char *english;
    // {"Common", "端口", "Port"} leaves it out and so expects "端口" from the Chinese catalogue, while
    // {"Dialogs", "save", "Save", "确定"} has a source that is no Chinese text and must give one.
    const char *chinese = nullptr; // null: the source itself
};

// clang-format off
const Text InterfaceTexts[] = {
    // Text singletons: the context is the document's name.
    {"Common", "端口", "Port"},
    {"Common", "路径", "Path"},
    {"Common", "设备", "Device"},
    {"Common", "IP", "IP"},
    {"Common", "协议", "Proto"},
    {"Common", "url", "URL", "URL"},
    {"Common", "地址", "Host"},
    {"Common", "流名称", "StreamID"},
    {"Common", "添加备注（限22个字符）", "Add description(maximum length of 22 characters)"},
    {"Common", "备注", "Desc"},
    {"Common", "码率", "Bitrate"},
    {"Common", "编码", "Code"},
    {"Common", "数据发送", "Sent"},
    {"Common", "数据接收", "Received"},
    {"Common", "角色", "Role"},
    {"Common", "控制权", "Controller"},
    {"Common", "创建时间", "Created At"},
    {"Common", "TCP连接管理", "TCP Connection Management"},
    {"Common", "强制断开", "Disconnect"},
    {"Common", "你确定要断开该连接吗？", "Are you sure you want to disconnect this connection?"},
    {"Common", "共%1项连接", "%1 connections"},
    {"Common", "拷贝链接", "Copy URL"},
    {"Common", "打开管理面板", "Open the management panel"},
    {"Descriptions", "RTSP的ip为连接的地址，配合端口用于客户端连接的URL使用，可为127.0.0.1(仅限本机)、0.0.0.0（本机/外部）、本机IP地址。注：若使用0.0.0.0，外部访问需要使用本机对应的ip地址访问。",
     "The ip of RTSP is the address of the connection, which is used in conjunction with the URL of the port for client connection. It can be 127.0.0.1 (only for this machine), 0.0.0.0 (local/external), and the local IP address. Note: If you use 0.0.0.0, external access needs to use the corresponding ip address of the machine to access."},
    {"Descriptions", "RTSP的路径部分，用于连接时URL的路径，配合IP和端口。URL连接格式：rtsp://ip:port/路径", "The path of RTSP"},
    {"Descriptions", "地址 为RTMP服务器地址，用于连接RTMP服务器使用", "URL corresponding to RTMP, used to connect to RTMP server",
     "RTMP对应的URL，用于连接RTMP服务器"},
    {"Descriptions", "路径 为流路径，由RTMP（或直播）服务器提供，有时也称为直播码、流名称、推流码", "Stream ID for RTMP",
     "由RTMP（或直播）服务器提供，有时也称为直播码、流名称、推流码"},
    {"Descriptions", "默认第一个连接项开启控制权，开启控制权后，连接项可发送命令消息。控制权只有一个，若开启其他连接项的控制权，原本连接项开启的控制权自动关闭。",
     "By default, the first connection item turns on the control right. After turning on the control right, the connection item can send command messages. There is only one control right. If the control right of other connection items is turned on, the control right that was originally opened by the connection item will be automatically closed."},
    {"Dialogs", "confirm", "Confirm", "确定"},
    {"Dialogs", "save", "Save", "确定"},
    {"Dialogs", "yes", "Yes", "确定"},
    {"Dialogs", "no", "No", "取消"},
    {"Dialogs", "cancel", "Cancel", "取消"},
    {"Dialogs", "add", "Add", "确定"},
    {"Dialogs", "invite", "Invite", "确定"},
    {"Dialogs", "create", "Create", "确定"},
    {"Dialogs", "unbind", "Unbind", "确定"},
    {"Dialogs", "bind", "Bind", "确定"},
    {"Dialogs", "next", "next"},
    {"Dialogs", "prev", "prev"},
    {"Dialogs", "ok", "Ok"},
    {"Errors", "无效参数", "Invalid argument"},
    {"Errors", "参数不能为空", "Parameter cannot be empty"},
    // Controls and forms.
    {"KWTextField", "Copy", "Copy", "复制"},
    {"KWTextField", "Paste", "Paste", "粘贴"},
    {"PasswordField", "请输入密码", "Password"},
    {"KWViewDialogContainer", "Ok", "Ok", "确定"},
    {"KWViewDialogContainer", "Cancel", "Cancel", "取消"},
    {"KWViewDialogContainer", "确定", "Yes"},
    {"KWViewDialogContainer", "打开", "Open"},
    {"KWViewDialogContainer", "保存", "Save"},
    {"KWViewDialogContainer", "应用", "Apply"},
    {"KWViewDialogContainer", "保存所有", "Save All"},
    {"KWViewDialogContainer", "是", "Yes"},
    {"KWViewDialogContainer", "是，所有", "Yes To All"},
    {"KWViewDialogContainer", "重试", "Retry"},
    {"KWViewDialogContainer", "重置", "Reset"},
    {"KWViewDialogContainer", "Restore to Defaults", "Restore to Defaults", "重置为默认"},
    {"KWViewDialogContainer", "忽略", "Ignore"},
    {"KWViewDialogContainer", "取消", "Cancel"},
    {"KWViewDialogContainer", "关闭", "Close"},
    {"KWViewDialogContainer", "否", "No"},
    {"KWViewDialogContainer", "否，所有", "No To All"},
    {"KWViewDialogContainer", "中止", "Abort"},
    {"KWViewStandardDialog", "Ok", "Ok", "确定"},
    {"KWViewStandardDialog", "Cancel", "Cancel", "取消"},
    {"SystemTrayIcon", "退出", "Exit"},
    {"AccountField", "请输入手机号或邮箱", "Email or phone"},
    {"Captcha", "验证码", "Captcha"},
    {"Captcha", "申请验证码", "Request"},
    // The relay editor, its GB28181 form and the relay cards.
    {"TransmitForm", "获取帮助？", "Help?"},
    {"TransmitFormGB28181", "协议", "Proto"},
    {"TransmitFormGB28181", "端口", "Port"},
    {"TransmitFormGB28181", "设备", "Device"},
    {"TransmitFormGB28181", "添加备注（限22个字符）", "Add description(maximum length of 22 characters)"},
    {"TransmitFormGB28181", "取消", "Cancel"},
    {"TransmitFormGB28181", "下一步", "Next"},
    {"TransmitFormGB28181", "设备ID", "Device"},
    {"TransmitFormGB28181", "通道ID", "Channel"},
    {"TransmitFormGB28181", "网卡", "Adapter"},
    {"TransmitFormGB28181", "密码", "Password"},
    {"TransmitFormGB28181", "服务器ID", "ServerID"},
    {"TransmitFormGB28181", "上一步", "Prev"},
    {"TransmitFormGB28181", "确定", "Create"},
    {"TransmitFormGB28181", "参数不能为空", "Parameter cannot be empty"},
    {"TransmitFormGB28181", "获取帮助？", "Help?"},
    {"TransmitSimpleCard", "协议", "Proto"},
    {"TransmitSimpleCard", "IP", "IP"},
    {"TransmitSimpleCard", "端口", "Port"},
    {"TransmitSimpleCard", "备注", "Desc"},
    {"TransmitSimpleCard", "编辑", "Edit"},
    {"TransmitSimpleCard", "删除", "Delete"},
    {"TransmitSimpleVideoCard", "关闭", "Close"},
    // Classes of the relays, viewers and SIP stack.
    {"LinkRemoverManager", "ok", "Ok", "完成"},
    {"LinkRemoverManager", "Remover configuration already exists", "Remover configuration already exists", "转发项已经存在"},
    {"LinkRemoverManager", "Invalid configuration arguments", "Invalid configuration arguments", "转发项配置参数有误"},
    {"RemoverConfiguration", "无法创建远程无法连接", "could not create remote connection", "无法创建远程连接"},
    {"RemoverConfiguration", "远程配置参数不存在.", "The remote configuration parameter does not exist."},
    {"RemoverConfiguration", "连接到远程服务器失败", "Failed to connect to server"},
    {"MavlinkRemoverConfiguration", "设备不在线，请检查设备再试!", "The device is not online, please check the device and try again!"},
    {"VideoRemoverConfiguration", "设备不在线，请检查设备再试!", "The device is not online, please check the device and try again!"},
    {"TcpLinkConfiguration", "tcp url has been copied to clipboard", "TCP url has been copied to clipboard", "TCP的播放地址已经拷贝到剪切板中"},
    {"TcpLinkConfiguration", "failed to open clipboard", "Could not open clipboard", "无法打开剪切板"},
    {"RTSPServerConfiguration", "failed to open clipboard", "Could not open clipboard", "无法打开剪切板"},
    {"RTSPServerConfiguration", "rtsp url has been copied to clipboard", "rtsp url has been copied to clipboard", "RTSP的播放地址已经拷贝到剪切板中"},
    {"RTMPClient", "无法连接RTMP服务器", "Unable to connect to RTMP server"},
    {"SIPConnection", "Failed to connect server", "Failed to connect to SIP server", "连接SIP服务器失败"},
    {"SIPConnection", "Failed to register sip service", "Failed to register sip service", "注册到SIP服务器失败"},
    {"RemoverManager", "ip地址格式错误", "Ip address format error"},
    {"RemoverManager", "ip格式输入有误, 忽略本次操作", "Incorrect ip format input, ignore this operation"},
    {"RemoverManager", "传输已经存在，请重新输入", "The transfer already exists"},
    {"RemoverManager", "存在ip和端口相同的转发实例，忽略本次操作", "There are forwarding instances with the same IP and port, ignore this operation"},
    {"RemoverManager", "端口取值范围不在[0, 65535]区间内， 忽略本次操作", "The value range of the port is not in the range [0, 65535], and this operation is ignored."},
    {"RemoverManager", "端口设置有误， 忽略本次操作", "Incorrect port settings, ignore this operation"},
    {"RemoverInformation", "关闭", "close"},
    {"VideoViewerController", "全高清", "Full HD"},
    {"VideoViewerController", "高清", "HD"},
    {"VideoViewerController", "标清", "SD"},
    {"VideoViewerController", "流畅", "Fluent"},
    {"VideoViewerController", "自动", "Auto"},
    {"VideoViewerController", "无质量", "None"},
    {"VideoViewerController", "错误", "Error"},
    {"VideoWindowsManager", "窗口数小于正在播放的视频数，不能修改", "The number of windows is less than the number of videos being played and cannot be modified"},
    // The shell's texts whose English source the Chinese catalogue turns
    // into Chinese, and the date patterns whose English reorders the fields.
    {"QObject", "ok", "Ok", "无错误"},
    {"QObject", "timeout", "timeout", "操作超时"},
    {"QObject", "network error", "network error", "网络错误"},
    {"QObject", "service already closed", "service already closed", "服务已经断开"},
    {"QObject", "type cast error", "type cast error", "类型转换错误"},
    {"QObject", "message permission denied", "message permission denied", "消息权限不足"},
    {"TimeUtils", "%1年%2月%3日", "%1/%2/%3"},
    {"TimeUtils", "%1月%2日   %3:%4", "%2/%1   %3:%4"},
};
// clang-format on

TEST(CatalogueTest, EveryTextOfTheInterfaceHasItsTranslations)
{
    // The catalogues are loaded from resource paths (":/i18n/..."), so the resources have to be
    // set up before the two loads.
    initAppResources();
    // The translators are asked directly and never installed in an application, so the language of
    // the machine plays no part and both can be checked side by side.
    QTranslator english;
    QTranslator chinese;
    ASSERT_TRUE(english.load(QStringLiteral(":/i18n/kestrow_source_en_US.qm")));
    ASSERT_TRUE(chinese.load(QStringLiteral(":/i18n/kestrow_source_zh_CN.qm")));
    for (const Text &t : InterfaceTexts) {
        // Names the row in a failure, since the expectations below are the same two lines for the
        // whole table.
        SCOPED_TRACE(std::string(t.context) + ": " + t.source);
        // translate() gives a null string for a text it does not have, not the source. A row such
        // as {"Common", "IP", "IP"} therefore fails when its entry is missing, although its
        // translation equals its source. The table holds UTF-8, hence fromUtf8() on the expected
        // side.
        EXPECT_EQ(english.translate(t.context, t.source), QString::fromUtf8(t.english));
        EXPECT_EQ(chinese.translate(t.context, t.source), QString::fromUtf8(t.chinese ? t.chinese : t.source));
    }
}

using Messages = QSet<QPair<QString, QString>>; // (context, source)

// The messages of a .ts file; unfinished or empty translations go to
// `untranslated`.
Messages readCatalogue(const QString &path, QStringList *untranslated = nullptr)
{
    Messages messages;
    QFile file(path);
    // A file that can't be opened fails the test but does not end it, as ASSERT_* can't be used in
    // a function that returns a value. The caller goes on with an empty set and so also reports
    // the texts it expected there.
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return messages;
    }
    QXmlStreamReader xml(&file);
    // Both carry over from one element to the next: a context's name stands before its messages,
    // and a message's source before its translation, so each translation is matched with the last
    // name and source read.
    QString context;
    QString source;
    while (!xml.atEnd()) {
        // False means an end tag as often as the end of the file, so it only sends the loop round
        // again. The loop itself ends on atEnd(), which also turns true after a parse error.
        if (!xml.readNextStartElement()) {
            continue;
        }
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
            // Entered as soon as the source is read, whatever the state of its translation: an
            // unfinished text counts as present and is reported through `untranslated` alone. The
            // same source twice in one context is one entry.
            messages.insert({context, source});
        } else if (xml.name() == QLatin1String("translation")) {
            // The attribute has to be read first, because readElementText() moves the reader on to
            // the end tag, which has no attributes.
            const bool unfinished = xml.attributes().value(QLatin1String("type")) == QLatin1String("unfinished");
            // A translation marked unfinished is listed even if it has text; one without the mark
            // is listed when its text is empty. A caller that passes no list, as for lupdate's own
            // output, wants just the set of messages.
            if ((unfinished || xml.readElementText().isEmpty()) && untranslated) {
                untranslated->append(context + QStringLiteral(": ") + source);
            }
        }
    }
    return messages;
}

// `set` keeps its trailing underscore because the locale is appended to it directly.
struct Layer
{
    const char *folder; // under the source tree
    const char *set;    // the .ts files: <folder>/i18n/<set><locale>.ts
};

class LayerCatalogue : public ::testing::TestWithParam<Layer>
{
};

// Runs lupdate over the layer's folder into a new file, then compares the two sets of (context,
// source) pairs in both directions for each locale. The layer's own .ts files are only read.
TEST_P(LayerCatalogue, HoldsEveryTextOfItsSources)
{
    const QString lupdate = qEnvironmentVariable("KESTROW_LUPDATE");
    // Without the tool there is nothing to compare with, so the case is skipped, not failed. The
    // path comes from the environment alone; no search is made for it.
    if (lupdate.isEmpty() || !QFile::exists(lupdate)) {
        GTEST_SKIP() << "lupdate not found (KESTROW_LUPDATE)";
    }
    const Layer layer = GetParam();
    const QString folder = QStringLiteral(KESTROW_SOURCE_DIR "/") + QLatin1String(layer.folder);
    // lupdate merges into a .ts file that already exists, so its output goes to a name in a new
    // folder: what it holds then comes from this run alone. The folder is removed when the test
    // ends.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString found = dir.filePath(QStringLiteral("found.ts"));
    QProcess run;
    // Only the suffixes listed are scanned, so the .ts files under the same folder are not taken
    // as sources. Locations are left out, as the comparison uses nothing but context and source.
    run.start(lupdate, {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
                        QStringLiteral("-extensions"), QStringLiteral("cpp,h,qml"), folder, QStringLiteral("-ts"),
                        found});
    // The exit code means something only once the process has ended, so the wait, with its limit
    // of 120000 ms, is asserted before it.
    ASSERT_TRUE(kestrow_test::waitForFinished(run, 120000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    // No output file is taken as a layer without texts. Its catalogues may then hold nothing but
    // rows of the table.
    const Messages inSources = QFile::exists(found) ? readCatalogue(found) : Messages();

    // Built from the whole table, whatever the layer. It is only ever subtracted, so a row excuses
    // an entry that is there but does not demand one; the built catalogues are where the first
    // test demands it.
    Messages pending;
    for (const Text &t : InterfaceTexts) {
        pending.insert({QString::fromLatin1(t.context), QString::fromUtf8(t.source)});
    }
    // Both files are held against the same set from the sources, which is what keeps the pair
    // alike: a text added to one of them only is reported for the other.
    for (const char *locale : {"en_US", "zh_CN"}) {
        SCOPED_TRACE(locale);
        // For {"relays", "kestrow_relays_"} and en_US this gives <source
        // tree>/relays/i18n/kestrow_relays_en_US.ts.
        const QString path = folder + QStringLiteral("/i18n/") + QLatin1String(layer.set) + QLatin1String(locale) +
                             QStringLiteral(".ts");
        QStringList untranslated;
        const Messages catalogue = readCatalogue(path, &untranslated);
        // With A and B in the sources, B and C in the catalogue and C in the table, A is reported
        // here and C passes below. ADD_FAILURE does not stop the test, so one run lists every
        // difference.
        for (const auto &m : inSources - catalogue) {
            ADD_FAILURE() << "a text of the sources is missing from " << path.toStdString()
                          << " (add it to both files of the layer): " << m.first.toStdString() << ": "
                          << m.second.toStdString();
        }
        // The context is part of the pair, so a text whose class was renamed shows up twice: as
        // missing under the new context and, unless the table has the old pair, as left over under
        // the old one.
        for (const auto &m : catalogue - inSources - pending) {
            ADD_FAILURE() << "no longer in the sources: " << m.first.toStdString() << ": " << m.second.toStdString();
        }
        // This covers the whole file, including entries the table excuses above: a text still
        // waiting for its class needs a finished translation too.
        EXPECT_TRUE(untranslated.isEmpty()) << "unfinished in " << path.toStdString() << ":\n"
                                            << untranslated.join(QLatin1Char('\n')).toStdString();
    }
}

// A new layer needs a row here with its folder and file prefix, and both .ts files in that
// folder's i18n.
INSTANTIATE_TEST_SUITE_P(Layers, LayerCatalogue,
                         ::testing::Values(Layer{"qml", "kestrow_qml_"}, Layer{"relays", "kestrow_relays_"},
                                           Layer{"viewing", "kestrow_viewing_"},
                                           Layer{"protocols", "kestrow_protocols_"}),
                         [](const ::testing::TestParamInfo<Layer> &info) {
                             // The folder becomes the last part of the test's name, as in
                             // Layers/LayerCatalogue.HoldsEveryTextOfItsSources/qml. GoogleTest
                             // takes only letters, digits and underscores there and wants each
                             // name once, so a nested folder with a slash would need another name.
                             return std::string(info.param.folder);
                         });

} // namespace
