/*
 * Checks the response texts, input checks and fixed values of VELKLinkCommonInterface against
 * literal expectations. Two tables hold the expected results, and two helper functions walk them,
 * each calling a function through the row's pointer and comparing the returned or written text
 * with the column for the chosen language. The language is chosen by installing a translation
 * catalogue in the application, which is process-wide state shared by the tests here, so each
 * guard has to be gone before the next expectation for another language runs. The last tests need
 * no catalogue and look at constant values and at a number taken from the clock.
 */
#include "VELKLinkCommonInterface.h"

#include "qt_printers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTranslator>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Picks both the catalogue to install and the column of the tables to compare with. Both choices
// are written as conditional expressions with a final fallback branch instead of a switch, so the
// compiler will not point them out when a language is added here.
enum class Language
{
    // No catalogue is installed, so the library's built-in texts are expected. Those are mostly
    // Chinese, but they are not identical to the zh_CN catalogue, which is why this is a language
    // of its own.
    Source,
    English,
    Chinese
};

// Installs one of the library's catalogues from its resources for the life
// of the object.
class CatalogueGuard
{
public:
    // Loads first and installs only after a successful load, recording the outcome in loaded
    // instead of throwing. The caller has to ask ok() afterwards. An application object must
    // already exist, because Qt keeps the list of installed translators there.
    explicit CatalogueGuard(Language language)
    {
        // Leaving here keeps translator null and loaded false. That pair means "nothing was
        // wanted": ok() still answers true and the destructor has nothing to remove.
        if (language == Language::Source) {
            return;
        }
        // Source has already returned, so the fallback branch stands for Chinese. A further
        // language added to the enum would also end up with the zh_CN path unless it gets a branch
        // here. The leading ":/" reads from resources linked into the program, so the result does
        // not depend on the working directory.
        const QString path = language == Language::English ? QStringLiteral(":/i18n/velk_cloud_en_US.qm")
                                                           : QStringLiteral(":/i18n/velk_cloud_zh_CN.qm");
        // Created only when a catalogue is wanted, since a non-null translator is what tells ok()
        // to look at loaded.
        translator = std::make_unique<QTranslator>();
        // Gives false when the resource is absent or cannot be read as a catalogue. The result is
        // kept because both ok() and the destructor depend on it.
        loaded = translator->load(path);
        if (loaded) {
            // Qt stores the bare pointer and does not take ownership, so the translator must stay
            // alive while installed. A translator installed later is searched before earlier ones,
            // so with two guards alive at once the newer one would win.
            QCoreApplication::installTranslator(translator.get());
        }
    }
    // The body runs before the members are destroyed, so the translator is taken out of the
    // application's list while it still exists. The unique_ptr then deletes it.
    ~CatalogueGuard()
    {
        // Mirrors the condition under which the constructor installed the translator: a Source
        // guard has no translator, and a failed load has one that was not installed.
        if (translator && loaded) {
            QCoreApplication::removeTranslator(translator.get());
        }
    }
    // False in one case only: a catalogue was requested and did not load. For Source the first
    // operand is already true, so a missing translator counts as success.
    bool ok() const { return !translator || loaded; }

private:
    // Owns the translator that Qt refers to by pointer. As a unique_ptr member next to a
    // user-written destructor it also makes the guard neither copyable nor movable, so one
    // installation cannot be removed twice.
    std::unique_ptr<QTranslator> translator;
    // Starts false so that the early return for Source leaves a defined value.
    bool loaded = false;
};

// One call and its expected text in each of the three languages, so a single row is used by three
// tests. The texts are plain char literals later read as UTF-8, so this file has to be compiled
// with UTF-8 as the encoding of its string literals.
struct DescriptionCase
{
    // Used only in the failure message. It is typed separately from the pointer beside it, so the
    // two have to be kept in step when a row is copied, or a failure will be reported under the
    // wrong function.
    const char *function;
    // A plain function pointer, which fits because the description functions are static members. A
    // non-static member function could not be stored here.
    QString (*describe)(uchar);
    // Kept as int so that a failure message prints it as a number; a uchar would be streamed as a
    // character. The call converts it to uchar, so values must stay within 0 to 255: 256 would
    // turn into 0 and test the wrong row without notice.
    int code;
    const char *source;  // no catalogue installed
    // Some rows expect the Chinese source text here as well, for instance code 0 of
    // universalResponseDescription. Qt returns the source text when no installed translator
    // supplies a translation, so such a row changes as soon as the catalogue yields an English
    // text for it.
    const char *english; // en_US catalogue
    // Usually equal to the source text, but not in every row: code 5 of
    // universalResponseDescription goes from "误操作权限" to "无操作权限", and code 130 of
    // cameraQualityDescription loses its "/普清". It therefore cannot be replaced by the source
    // column.
    const char *chinese; // zh_CN catalogue
};

// Every row of every description function, and for each function the codes
// 0, 7, 128, 134 and 255 where they have no row (its fallback text).
const DescriptionCase descriptionCases[] = {
    {"universalResponseDescription", &VELKLinkCommonInterface::universalResponseDescription, 0, "消息有误",
     "消息有误", "消息有误"},
    {"universalResponseDescription", &VELKLinkCommonInterface::universalResponseDescription, 1, "操作失败",
     "Operation failed", "操作失败"},
    {"universalResponseDescription", &VELKLinkCommonInterface::universalResponseDescription, 2,
     "不受支持的操作", "Unsupported operation", "不受支持的操作"},
    {"universalResponseDescription", &VELKLinkCommonInterface::universalResponseDescription, 3, "服务器异常",
     "Server exception", "服务器异常"},
    {"universalResponseDescription", &VELKLinkCommonInterface::universalResponseDescription, 4, "服务器繁忙",
     "Server is busy", "服务器繁忙"},
    {"universalResponseDescription", &VELKLinkCommonInterface::universalResponseDescription, 5, "误操作权限",
     "Permission denied", "无操作权限"},
    {"universalResponseDescription", &VELKLinkCommonInterface::universalResponseDescription, 129, "操作成功",
     "Successful operation", "操作成功"},
    {"universalResponseDescription", &VELKLinkCommonInterface::universalResponseDescription, 7,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"universalResponseDescription", &VELKLinkCommonInterface::universalResponseDescription, 128,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"universalResponseDescription", &VELKLinkCommonInterface::universalResponseDescription, 134,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"universalResponseDescription", &VELKLinkCommonInterface::universalResponseDescription, 255,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 1,
     "登录失败，账号或密码错误", "Incorrect username or password", "登录失败，账号或密码错误"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 2,
     "登录失败次数过多，已被限制登录", "Too many failed logins", "登录失败次数过多，已被限制登录"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 3, "注册错误",
     "Registration error", "注册错误"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 4, "手机注册失败",
     "Phone registration failed", "手机注册失败"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 5, "邮箱注册失败",
     "Email registration failed", "邮箱注册失败"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 6, "注册验证码不匹配",
     "Registration verification codes do not match", "注册验证码不匹配"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 7, "修改密码验证码不匹配",
     "Modify password verification code does not match", "修改密码验证码不匹配"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 8, "忘记密码修改密码失败",
     "Forgot password failed to change password", "忘记密码修改密码失败"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 9, "断线重新登录失败",
     "Disconnection reconnection failed", "断线重新登录失败"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 10, "自动登录失败",
     "Automatic login failed", "自动登录失败"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 129, "登录成功",
     "login successful", "登录成功"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 130, "注册登录成功",
     "Sign up successfully", "注册登录成功"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 131, "重置密码登录成功",
     "Reset password login successfully", "重置密码登录成功"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 132, "断线重新登录成功",
     "Successful reconnected", "断线重新登录成功"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 0, "未知的登录结果",
     "Unknown login result", "未知的登录结果"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 128, "未知的登录结果",
     "Unknown login result", "未知的登录结果"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 134, "未知的登录结果",
     "Unknown login result", "未知的登录结果"},
    {"loginResultDescription", &VELKLinkCommonInterface::loginResultDescription, 255, "未知的登录结果",
     "Unknown login result", "未知的登录结果"},
    {"applyCaptchaDescription", &VELKLinkCommonInterface::applyCaptchaDescription, 1,
     "获取验证码失败，请稍后再试", "Failed to get the verification code, please try again later",
     "获取验证码失败，请稍后再试"},
    {"applyCaptchaDescription", &VELKLinkCommonInterface::applyCaptchaDescription, 2, "手机号码已被注册",
     "Phone number has been registered", "手机号码已被注册"},
    {"applyCaptchaDescription", &VELKLinkCommonInterface::applyCaptchaDescription, 3, "邮箱地址已被注册",
     "Email has been registered", "邮箱地址已被注册"},
    {"applyCaptchaDescription", &VELKLinkCommonInterface::applyCaptchaDescription, 4, "手机号码未注册",
     "Phone number is not registered", "手机号码未注册"},
    {"applyCaptchaDescription", &VELKLinkCommonInterface::applyCaptchaDescription, 5, "邮箱地址未注册",
     "Email is not registered", "邮箱地址未注册"},
    {"applyCaptchaDescription", &VELKLinkCommonInterface::applyCaptchaDescription, 6, "操作频繁，请稍后再试",
     "The operation is too frequent, please try again later", "操作频繁，请稍后再试"},
    {"applyCaptchaDescription", &VELKLinkCommonInterface::applyCaptchaDescription, 129,
     "申请验证码成功，验证码已发送至手机",
     "Successfully applied for verification code, verification code has been sent to mobile phone",
     "申请验证码成功，验证码已发送至手机"},
    {"applyCaptchaDescription", &VELKLinkCommonInterface::applyCaptchaDescription, 130,
     "申请验证码成功，验证码已发送至电子邮箱",
     "The verification code is successfully applied and the verification code has been sent to the email "
     "address",
     "申请验证码成功，验证码已发送至电子邮箱"},
    {"applyCaptchaDescription", &VELKLinkCommonInterface::applyCaptchaDescription, 0,
     "未知的验证码申请应答结果", "Unknown verification code application response result",
     "未知的验证码申请应答结果"},
    {"applyCaptchaDescription", &VELKLinkCommonInterface::applyCaptchaDescription, 7,
     "未知的验证码申请应答结果", "Unknown verification code application response result",
     "未知的验证码申请应答结果"},
    {"applyCaptchaDescription", &VELKLinkCommonInterface::applyCaptchaDescription, 128,
     "未知的验证码申请应答结果", "Unknown verification code application response result",
     "未知的验证码申请应答结果"},
    {"applyCaptchaDescription", &VELKLinkCommonInterface::applyCaptchaDescription, 134,
     "未知的验证码申请应答结果", "Unknown verification code application response result",
     "未知的验证码申请应答结果"},
    {"applyCaptchaDescription", &VELKLinkCommonInterface::applyCaptchaDescription, 255,
     "未知的验证码申请应答结果", "Unknown verification code application response result",
     "未知的验证码申请应答结果"},
    {"bindingDeviceResultDescription", &VELKLinkCommonInterface::bindingDeviceResultDescription, 1,
     "绑定失败", "Binding failed", "绑定失败"},
    {"bindingDeviceResultDescription", &VELKLinkCommonInterface::bindingDeviceResultDescription, 2,
     "终端不在线", "Device is not online", "终端不在线"},
    {"bindingDeviceResultDescription", &VELKLinkCommonInterface::bindingDeviceResultDescription, 3,
     "绑定终端数量超过上限", "The number of bound devices exceeds the upper limit", "绑定终端数量超过上限"},
    {"bindingDeviceResultDescription", &VELKLinkCommonInterface::bindingDeviceResultDescription, 4,
     "无绑定权限", "permission denied", "无绑定权限"},
    {"bindingDeviceResultDescription", &VELKLinkCommonInterface::bindingDeviceResultDescription, 5,
     "终端不存在", "Device does not exist", "终端不存在"},
    {"bindingDeviceResultDescription", &VELKLinkCommonInterface::bindingDeviceResultDescription, 6,
     "终端已被绑定", "The device has been bound", "终端已被绑定"},
    {"bindingDeviceResultDescription", &VELKLinkCommonInterface::bindingDeviceResultDescription, 129,
     "绑定成功", "Bind successfully", "绑定成功"},
    {"bindingDeviceResultDescription", &VELKLinkCommonInterface::bindingDeviceResultDescription, 0,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"bindingDeviceResultDescription", &VELKLinkCommonInterface::bindingDeviceResultDescription, 7,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"bindingDeviceResultDescription", &VELKLinkCommonInterface::bindingDeviceResultDescription, 128,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"bindingDeviceResultDescription", &VELKLinkCommonInterface::bindingDeviceResultDescription, 134,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"bindingDeviceResultDescription", &VELKLinkCommonInterface::bindingDeviceResultDescription, 255,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"disbindingDeviceResultDescription", &VELKLinkCommonInterface::disbindingDeviceResultDescription, 0,
     "消息有误", "消息有误", "消息有误"},
    {"disbindingDeviceResultDescription", &VELKLinkCommonInterface::disbindingDeviceResultDescription, 1,
     "解绑失败,可能该终端不存在", "Unbind failed, the device may not exist", "解绑失败,可能该终端不存在"},
    {"disbindingDeviceResultDescription", &VELKLinkCommonInterface::disbindingDeviceResultDescription, 2,
     "无解绑权限", "Permission denied", "无解绑权限"},
    {"disbindingDeviceResultDescription", &VELKLinkCommonInterface::disbindingDeviceResultDescription, 129,
     "解绑成功", "Unbind successfully", "解绑成功"},
    {"disbindingDeviceResultDescription", &VELKLinkCommonInterface::disbindingDeviceResultDescription, 7,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"disbindingDeviceResultDescription", &VELKLinkCommonInterface::disbindingDeviceResultDescription, 128,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"disbindingDeviceResultDescription", &VELKLinkCommonInterface::disbindingDeviceResultDescription, 134,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"disbindingDeviceResultDescription", &VELKLinkCommonInterface::disbindingDeviceResultDescription, 255,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"cameraQualityDescription", &VELKLinkCommonInterface::cameraQualityDescription, 0, "错误", "Error",
     "错误"},
    {"cameraQualityDescription", &VELKLinkCommonInterface::cameraQualityDescription, 1, "无质量", "None",
     "关闭"},
    {"cameraQualityDescription", &VELKLinkCommonInterface::cameraQualityDescription, 129, "自动", "Auto",
     "自动"},
    {"cameraQualityDescription", &VELKLinkCommonInterface::cameraQualityDescription, 130, "流畅（320p）/普清",
     "LD(320p)", "流畅（320p）"},
    {"cameraQualityDescription", &VELKLinkCommonInterface::cameraQualityDescription, 131, "标清（480p）",
     "SD（480p）", "标清（480p）"},
    {"cameraQualityDescription", &VELKLinkCommonInterface::cameraQualityDescription, 132, "高清（720p）",
     "HD（720p）", "高清（720p）"},
    {"cameraQualityDescription", &VELKLinkCommonInterface::cameraQualityDescription, 133, "全高清（1080p）",
     "Full HD（1080p）", "全高清（1080p）"},
    {"cameraQualityDescription", &VELKLinkCommonInterface::cameraQualityDescription, 7, "未知视频质量",
     "Unknow", "未知视频质量"},
    {"cameraQualityDescription", &VELKLinkCommonInterface::cameraQualityDescription, 128, "未知视频质量",
     "Unknow", "未知视频质量"},
    {"cameraQualityDescription", &VELKLinkCommonInterface::cameraQualityDescription, 134, "未知视频质量",
     "Unknow", "未知视频质量"},
    {"cameraQualityDescription", &VELKLinkCommonInterface::cameraQualityDescription, 255, "未知视频质量",
     "Unknow", "未知视频质量"},
    {"cameraStateDescription", &VELKLinkCommonInterface::cameraStateDescription, 0, "错误", "Error", "错误"},
    {"cameraStateDescription", &VELKLinkCommonInterface::cameraStateDescription, 1, "未知", "unknown",
     "未知"},
    {"cameraStateDescription", &VELKLinkCommonInterface::cameraStateDescription, 2, "通道不存在",
     "Channel does not exist", "通道不存在"},
    {"cameraStateDescription", &VELKLinkCommonInterface::cameraStateDescription, 3, "摄像头未连接",
     "Camera is not connected", "摄像头未连接"},
    {"cameraStateDescription", &VELKLinkCommonInterface::cameraStateDescription, 4, "摄像头被拔出",
     "The camera is pulled out", "摄像头被拔出"},
    {"cameraStateDescription", &VELKLinkCommonInterface::cameraStateDescription, 129, "摄像头已连接",
     "Camera is connected", "摄像头已连接"},
    {"cameraStateDescription", &VELKLinkCommonInterface::cameraStateDescription, 7, "未知应答结果",
     "Unknown answer result", "未知应答结果"},
    {"cameraStateDescription", &VELKLinkCommonInterface::cameraStateDescription, 128, "未知应答结果",
     "Unknown answer result", "未知应答结果"},
    {"cameraStateDescription", &VELKLinkCommonInterface::cameraStateDescription, 134, "未知应答结果",
     "Unknown answer result", "未知应答结果"},
    {"cameraStateDescription", &VELKLinkCommonInterface::cameraStateDescription, 255, "未知应答结果",
     "Unknown answer result", "未知应答结果"},
    {"videoQualitySetResultDescription", &VELKLinkCommonInterface::videoQualitySetResultDescription, 0,
     "错误", "Error", "错误"},
    {"videoQualitySetResultDescription", &VELKLinkCommonInterface::videoQualitySetResultDescription, 1,
     "设置失败，但视频传输中", "Setup failed, but video transmission", "设置失败，但视频传输中"},
    {"videoQualitySetResultDescription", &VELKLinkCommonInterface::videoQualitySetResultDescription, 2,
     "设置失败且无视频传输", "Setting failed and no video transmission", "设置失败且无视频传输"},
    {"videoQualitySetResultDescription", &VELKLinkCommonInterface::videoQualitySetResultDescription, 3,
     "通道不存在", "Channel does not exist", "通道不存在"},
    {"videoQualitySetResultDescription", &VELKLinkCommonInterface::videoQualitySetResultDescription, 4,
     "摄像头未连接", "Camera is not connected", "摄像头未连接"},
    {"videoQualitySetResultDescription", &VELKLinkCommonInterface::videoQualitySetResultDescription, 5,
     "无权限（平台）", "Permission denied", "无权限（平台）"},
    {"videoQualitySetResultDescription", &VELKLinkCommonInterface::videoQualitySetResultDescription, 129,
     "成功", "success", "成功"},
    {"videoQualitySetResultDescription", &VELKLinkCommonInterface::videoQualitySetResultDescription, 7,
     "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"videoQualitySetResultDescription", &VELKLinkCommonInterface::videoQualitySetResultDescription, 128,
     "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"videoQualitySetResultDescription", &VELKLinkCommonInterface::videoQualitySetResultDescription, 134,
     "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"videoQualitySetResultDescription", &VELKLinkCommonInterface::videoQualitySetResultDescription, 255,
     "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"recordingSetResultDescrption", &VELKLinkCommonInterface::recordingSetResultDescrption, 0, "错误",
     "Error", "错误"},
    {"recordingSetResultDescrption", &VELKLinkCommonInterface::recordingSetResultDescrption, 1,
     "设置失败，但正在录像中", "Setup failed, but recording is in progress", "设置失败，但正在录像中"},
    {"recordingSetResultDescrption", &VELKLinkCommonInterface::recordingSetResultDescrption, 2,
     "设置失败且没有录像", "Setup failed and no recording", "设置失败且没有录像"},
    {"recordingSetResultDescrption", &VELKLinkCommonInterface::recordingSetResultDescrption, 3, "通道不存在",
     "Channel does not exist", "通道不存在"},
    {"recordingSetResultDescrption", &VELKLinkCommonInterface::recordingSetResultDescrption, 4,
     "摄像头未连接", "Camera is not connected", "摄像头未连接"},
    {"recordingSetResultDescrption", &VELKLinkCommonInterface::recordingSetResultDescrption, 5,
     "无权限（平台）", "Permission denied", "无权限（平台）"},
    {"recordingSetResultDescrption", &VELKLinkCommonInterface::recordingSetResultDescrption, 129, "成功",
     "success", "成功"},
    {"recordingSetResultDescrption", &VELKLinkCommonInterface::recordingSetResultDescrption, 7,
     "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"recordingSetResultDescrption", &VELKLinkCommonInterface::recordingSetResultDescrption, 128,
     "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"recordingSetResultDescrption", &VELKLinkCommonInterface::recordingSetResultDescrption, 134,
     "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"recordingSetResultDescrption", &VELKLinkCommonInterface::recordingSetResultDescrption, 255,
     "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"autoRecordingSetResultDescription", &VELKLinkCommonInterface::autoRecordingSetResultDescription, 0,
     "错误", "Error", "错误"},
    {"autoRecordingSetResultDescription", &VELKLinkCommonInterface::autoRecordingSetResultDescription, 1,
     "失败", "failure", "失败"},
    {"autoRecordingSetResultDescription", &VELKLinkCommonInterface::autoRecordingSetResultDescription, 2,
     "通道不存在", "Channel does not exist", "通道不存在"},
    {"autoRecordingSetResultDescription", &VELKLinkCommonInterface::autoRecordingSetResultDescription, 3,
     "无权限", "Permission denied", "无权限"},
    {"autoRecordingSetResultDescription", &VELKLinkCommonInterface::autoRecordingSetResultDescription, 129,
     "成功", "success", "成功"},
    {"autoRecordingSetResultDescription", &VELKLinkCommonInterface::autoRecordingSetResultDescription, 7,
     "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"autoRecordingSetResultDescription", &VELKLinkCommonInterface::autoRecordingSetResultDescription, 128,
     "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"autoRecordingSetResultDescription", &VELKLinkCommonInterface::autoRecordingSetResultDescription, 134,
     "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"autoRecordingSetResultDescription", &VELKLinkCommonInterface::autoRecordingSetResultDescription, 255,
     "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"watchTrmlDataResultDescription", &VELKLinkCommonInterface::watchTrmlDataResultDescription, 0, "错误",
     "Error", "错误"},
    {"watchTrmlDataResultDescription", &VELKLinkCommonInterface::watchTrmlDataResultDescription, 1, "失败",
     "failure", "失败"},
    {"watchTrmlDataResultDescription", &VELKLinkCommonInterface::watchTrmlDataResultDescription, 2,
     "终端不在线", "Device is not online", "终端不在线"},
    {"watchTrmlDataResultDescription", &VELKLinkCommonInterface::watchTrmlDataResultDescription, 3, "无权限",
     "Permission denied", "无权限"},
    {"watchTrmlDataResultDescription", &VELKLinkCommonInterface::watchTrmlDataResultDescription, 129, "成功",
     "success", "成功"},
    {"watchTrmlDataResultDescription", &VELKLinkCommonInterface::watchTrmlDataResultDescription, 7,
     "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"watchTrmlDataResultDescription", &VELKLinkCommonInterface::watchTrmlDataResultDescription, 128,
     "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"watchTrmlDataResultDescription", &VELKLinkCommonInterface::watchTrmlDataResultDescription, 134,
     "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"watchTrmlDataResultDescription", &VELKLinkCommonInterface::watchTrmlDataResultDescription, 255,
     "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"createTeamResultDescription", &VELKLinkCommonInterface::createTeamResultDescription, 0, "消息有误",
     "消息有误", "消息有误"},
    {"createTeamResultDescription", &VELKLinkCommonInterface::createTeamResultDescription, 1,
     "创建团队失败，团队名称已存在", "Team creation failed, team name already exists",
     "创建团队失败，团队名称已存在"},
    {"createTeamResultDescription", &VELKLinkCommonInterface::createTeamResultDescription, 2,
     "创建团队失败，团队数量已达上限",
     "Team creation failed, the number of teams has reached the upper limit",
     "创建团队失败，团队数量已达上限"},
    {"createTeamResultDescription", &VELKLinkCommonInterface::createTeamResultDescription, 129,
     "创建团队成功", "Successful team creation", "创建团队成功"},
    {"createTeamResultDescription", &VELKLinkCommonInterface::createTeamResultDescription, 7,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"createTeamResultDescription", &VELKLinkCommonInterface::createTeamResultDescription, 128,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"createTeamResultDescription", &VELKLinkCommonInterface::createTeamResultDescription, 134,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"createTeamResultDescription", &VELKLinkCommonInterface::createTeamResultDescription, 255,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"dissolveTeamResultDescription", &VELKLinkCommonInterface::dissolveTeamResultDescription, 0, "消息有误",
     "消息有误", "消息有误"},
    {"dissolveTeamResultDescription", &VELKLinkCommonInterface::dissolveTeamResultDescription, 1,
     "要解散的团队不存在", "The team to be dissolved does not exist", "要解散的团队不存在"},
    {"dissolveTeamResultDescription", &VELKLinkCommonInterface::dissolveTeamResultDescription, 129,
     "团队已成功解散", "The team has been disbanded", "团队已成功解散"},
    {"dissolveTeamResultDescription", &VELKLinkCommonInterface::dissolveTeamResultDescription, 7,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"dissolveTeamResultDescription", &VELKLinkCommonInterface::dissolveTeamResultDescription, 128,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"dissolveTeamResultDescription", &VELKLinkCommonInterface::dissolveTeamResultDescription, 134,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"dissolveTeamResultDescription", &VELKLinkCommonInterface::dissolveTeamResultDescription, 255,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"invitationResultDescription", &VELKLinkCommonInterface::invitationResultDescription, 0, "消息有误",
     "消息有误", "消息有误"},
    {"invitationResultDescription", &VELKLinkCommonInterface::invitationResultDescription, 1, "用户不存在",
     "User does not exist", "用户不存在"},
    {"invitationResultDescription", &VELKLinkCommonInterface::invitationResultDescription, 2,
     "用户已加入团队", "User has joined the team", "用户已加入团队"},
    {"invitationResultDescription", &VELKLinkCommonInterface::invitationResultDescription, 3,
     "邀请已发送，等待确认", "Invitation sent, waiting for confirmation", "邀请已发送，等待确认"},
    {"invitationResultDescription", &VELKLinkCommonInterface::invitationResultDescription, 4,
     "用户加入团队达到上限", "Users join the team to reach the limit", "用户加入团队达到上限"},
    {"invitationResultDescription", &VELKLinkCommonInterface::invitationResultDescription, 129,
     "成功发送邀请信息", "Successfully sent invitation message", "成功发送邀请信息"},
    {"invitationResultDescription", &VELKLinkCommonInterface::invitationResultDescription, 7,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"invitationResultDescription", &VELKLinkCommonInterface::invitationResultDescription, 128,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"invitationResultDescription", &VELKLinkCommonInterface::invitationResultDescription, 134,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"invitationResultDescription", &VELKLinkCommonInterface::invitationResultDescription, 255,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"leaveTeamResultDescriptioon", &VELKLinkCommonInterface::leaveTeamResultDescriptioon, 0, "消息有误",
     "消息有误", "消息有误"},
    {"leaveTeamResultDescriptioon", &VELKLinkCommonInterface::leaveTeamResultDescriptioon, 1, "未加入该团队",
     "You did not join the team", "未加入该团队"},
    {"leaveTeamResultDescriptioon", &VELKLinkCommonInterface::leaveTeamResultDescriptioon, 2,
     "不允许退出团队", "Not allowed to leave the team", "不允许退出团队"},
    {"leaveTeamResultDescriptioon", &VELKLinkCommonInterface::leaveTeamResultDescriptioon, 129,
     "退出团队成功", "Successfully quit the team", "退出团队成功"},
    {"leaveTeamResultDescriptioon", &VELKLinkCommonInterface::leaveTeamResultDescriptioon, 7,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"leaveTeamResultDescriptioon", &VELKLinkCommonInterface::leaveTeamResultDescriptioon, 128,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"leaveTeamResultDescriptioon", &VELKLinkCommonInterface::leaveTeamResultDescriptioon, 134,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"leaveTeamResultDescriptioon", &VELKLinkCommonInterface::leaveTeamResultDescriptioon, 255,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"modifyTeamNameResultDescription", &VELKLinkCommonInterface::modifyTeamNameResultDescription, 0,
     "消息有误", "消息有误", "消息有误"},
    {"modifyTeamNameResultDescription", &VELKLinkCommonInterface::modifyTeamNameResultDescription, 1,
     "团队名称已存在", "Team name already exists", "团队名称已存在"},
    {"modifyTeamNameResultDescription", &VELKLinkCommonInterface::modifyTeamNameResultDescription, 2,
     "团队不存在", "The team does not exist", "团队不存在"},
    {"modifyTeamNameResultDescription", &VELKLinkCommonInterface::modifyTeamNameResultDescription, 129,
     "修改团队名字成功", "Team name modify success", "修改团队名字成功"},
    {"modifyTeamNameResultDescription", &VELKLinkCommonInterface::modifyTeamNameResultDescription, 7,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"modifyTeamNameResultDescription", &VELKLinkCommonInterface::modifyTeamNameResultDescription, 128,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"modifyTeamNameResultDescription", &VELKLinkCommonInterface::modifyTeamNameResultDescription, 134,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"modifyTeamNameResultDescription", &VELKLinkCommonInterface::modifyTeamNameResultDescription, 255,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"modifyTrmlRoleResultDescription", &VELKLinkCommonInterface::modifyTrmlRoleResultDescription, 0,
     "消息有误", "消息有误", "消息有误"},
    {"modifyTrmlRoleResultDescription", &VELKLinkCommonInterface::modifyTrmlRoleResultDescription, 1,
     "团队不存在", "The team does not exist", "团队不存在"},
    {"modifyTrmlRoleResultDescription", &VELKLinkCommonInterface::modifyTrmlRoleResultDescription, 2,
     "终端不存在", "Device does not exist", "终端不存在"},
    {"modifyTrmlRoleResultDescription", &VELKLinkCommonInterface::modifyTrmlRoleResultDescription, 3,
     "权限不足", "Permission denied", "权限不足"},
    {"modifyTrmlRoleResultDescription", &VELKLinkCommonInterface::modifyTrmlRoleResultDescription, 129,
     "修改成功", "Successfully modified", "修改成功"},
    {"modifyTrmlRoleResultDescription", &VELKLinkCommonInterface::modifyTrmlRoleResultDescription, 7,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"modifyTrmlRoleResultDescription", &VELKLinkCommonInterface::modifyTrmlRoleResultDescription, 128,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"modifyTrmlRoleResultDescription", &VELKLinkCommonInterface::modifyTrmlRoleResultDescription, 134,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"modifyTrmlRoleResultDescription", &VELKLinkCommonInterface::modifyTrmlRoleResultDescription, 255,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"accessTrmlRoleGetResultDescription", &VELKLinkCommonInterface::accessTrmlRoleGetResultDescription, 0,
     "消息有误", "消息有误", "消息有误"},
    {"accessTrmlRoleGetResultDescription", &VELKLinkCommonInterface::accessTrmlRoleGetResultDescription, 1,
     "团队不存在", "The team does not exist", "团队不存在"},
    {"accessTrmlRoleGetResultDescription", &VELKLinkCommonInterface::accessTrmlRoleGetResultDescription, 2,
     "终端不存在", "Device does not exist", "终端不存在"},
    {"accessTrmlRoleGetResultDescription", &VELKLinkCommonInterface::accessTrmlRoleGetResultDescription, 129,
     "获取成功", "Get success", "获取成功"},
    {"accessTrmlRoleGetResultDescription", &VELKLinkCommonInterface::accessTrmlRoleGetResultDescription, 7,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"accessTrmlRoleGetResultDescription", &VELKLinkCommonInterface::accessTrmlRoleGetResultDescription, 128,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"accessTrmlRoleGetResultDescription", &VELKLinkCommonInterface::accessTrmlRoleGetResultDescription, 134,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"accessTrmlRoleGetResultDescription", &VELKLinkCommonInterface::accessTrmlRoleGetResultDescription, 255,
     "未知的应答结果", "未知的应答结果", "未知的应答结果"},
    {"replyTeamInvitationsResultDescription", &VELKLinkCommonInterface::replyTeamInvitationsResultDescription,
     0, "错误", "Error", "错误"},
    {"replyTeamInvitationsResultDescription", &VELKLinkCommonInterface::replyTeamInvitationsResultDescription,
     1, "加入失败，团队不存在", "Join failed, team does not exist", "加入失败，团队不存在"},
    {"replyTeamInvitationsResultDescription", &VELKLinkCommonInterface::replyTeamInvitationsResultDescription,
     2, "加入失败，团队已满员", "Failure to join, the team is full", "加入失败，团队已满员"},
    {"replyTeamInvitationsResultDescription", &VELKLinkCommonInterface::replyTeamInvitationsResultDescription,
     3, "加入失败，加入团队达到上限", "Join failed, join the team to reach the upper limit",
     "加入失败，加入团队达到上限"},
    {"replyTeamInvitationsResultDescription", &VELKLinkCommonInterface::replyTeamInvitationsResultDescription,
     4, "加入失败，邀请失效", "Join failed, invitation expired", "加入失败，邀请失效"},
    {"replyTeamInvitationsResultDescription", &VELKLinkCommonInterface::replyTeamInvitationsResultDescription,
     129, "已加入团队", "Joined the team", "已加入团队"},
    {"replyTeamInvitationsResultDescription", &VELKLinkCommonInterface::replyTeamInvitationsResultDescription,
     130, "已拒绝邀请", "Declined invitation", "已拒绝邀请"},
    {"replyTeamInvitationsResultDescription", &VELKLinkCommonInterface::replyTeamInvitationsResultDescription,
     7, "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"replyTeamInvitationsResultDescription", &VELKLinkCommonInterface::replyTeamInvitationsResultDescription,
     128, "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"replyTeamInvitationsResultDescription", &VELKLinkCommonInterface::replyTeamInvitationsResultDescription,
     134, "未知应答结果", "Unknown answer result", "未知应答结果"},
    {"replyTeamInvitationsResultDescription", &VELKLinkCommonInterface::replyTeamInvitationsResultDescription,
     255, "未知应答结果", "Unknown answer result", "未知应答结果"},
};

// Installs one catalogue for the whole run over the table and removes it on return, so the next
// test starts without it. It calls the functions directly through the row's pointer, so no
// VELKLinkCommonInterface object is needed.
void expectDescriptions(Language language)
{
    // Has to be a named variable declared before the loop: a temporary would be destroyed at the
    // end of this statement and the rows would be compared with no catalogue installed.
    CatalogueGuard catalogue(language);
    // Stops here when the catalogue did not load, instead of reporting a mismatch for each row
    // whose translation differs from the source. ASSERT_TRUE leaves this function only, by a plain
    // return, so the function must return void; the calling test is still marked as failed.
    ASSERT_TRUE(catalogue.ok());
    for (const DescriptionCase &c : descriptionCases) {
        // Anything that is neither Source nor English takes the Chinese column, matching the path
        // choice in CatalogueGuard. The two choices must agree, or texts from one catalogue would
        // be compared with the column of another.
        const char *expected = language == Language::Source    ? c.source
                               : language == Language::English ? c.english
                                                               : c.chinese;
        // EXPECT_EQ carries on after a mismatch, so one run lists every differing row. The
        // appended text names the row, for example "cameraQualityDescription(130)", because the
        // source line reported by the test framework is the same for the whole table.
        EXPECT_EQ(c.describe(uchar(c.code)), QString::fromUtf8(expected))
            << c.function << "(" << c.code << ")";
    }
}

// Relies on no catalogue of the library being installed at this moment. That holds in whatever
// order these tests run, because each guard removes its translator when its scope ends.
TEST(VELKLinkCommonInterfaceDescriptions, SourceTextsWithoutCatalogue)
{
    expectDescriptions(Language::Source);
}

// Besides the wording, this shows that the functions look their text up through Qt's translation
// and do not return the built-in strings unchanged.
TEST(VELKLinkCommonInterfaceDescriptions, EnglishCatalogue)
{
    expectDescriptions(Language::English);
}

// Worth running although the source texts are Chinese too: rows such as code 1 of
// cameraQualityDescription, "无质量" in the source and "关闭" in the catalogue, fail here if the
// catalogue is not consulted.
TEST(VELKLinkCommonInterfaceDescriptions, ChineseCatalogue)
{
    expectDescriptions(Language::Chinese);
}

// The text follows the catalogue installed at the moment of the call.
TEST(VELKLinkCommonInterfaceDescriptions, LanguageSwitchTakesEffectOnNextCall)
{
    {
        // The inner braces end this guard before the Chinese one is made, so just one catalogue is
        // installed at a time. Whether loading worked is not asked separately; a failed load would
        // show as the source text in the next comparison.
        CatalogueGuard english(Language::English);
        // Code 1 is a useful probe because its three texts all differ: "无质量", "None" and "关闭".
        // With code 0 the source and the Chinese catalogue both give "错误", and the later steps
        // could not tell them apart.
        EXPECT_EQ(VELKLinkCommonInterface::cameraQualityDescription(1), QStringLiteral("None"));
    }
    {
        CatalogueGuard chinese(Language::Chinese);
        // Fails if the function keeps the text of its first call, for example in a static QString,
        // since that would still hold "None" here.
        EXPECT_EQ(VELKLinkCommonInterface::cameraQualityDescription(1), QString::fromUtf8("关闭"));
    }
    // With both guards gone the source text has to come back. This checks the removal in the
    // guard's destructor as well as the lookup on each call.
    EXPECT_EQ(VELKLinkCommonInterface::cameraQualityDescription(1), QString::fromUtf8("无质量"));
}

// One input for a check function, with the verdict and the error text expected afterwards. The
// verdict and the text are separate fields because an accepted input can still change the text, as
// the password rows show.
struct CheckCase
{
    // Identifies the row in failure messages. Since the inputs include a line feed and a
    // full-width digit that are hard to see when printed, the label should say what is special
    // about the input.
    const char *label;
    // Both parameters are non-const references, so the caller must pass named, modifiable QString
    // variables; literals and temporaries do not compile. The second one receives the error text.
    bool (*check)(QString &, QString &);
    // UTF-8, turned into a QString before the call. The e-mail row ending in a line feed matters
    // when the pattern is edited: in Perl-style patterns "$" also matches just before a final line
    // feed, so an address with one at the end would slip through a pattern closed that way.
    const char *text;
    bool accepted;
    const char *errString; // after the call; "<untouched>" keeps the caller's text
    // Accepted rows repeat the value of errString here, either the marker or "Unknow error", as no
    // translated message is expected for them.
    const char *english;   // errString under the en_US catalogue
};

// A marker for the tables, not a text a check function is expected to write. It is recognised by
// its content, so no real message may be spelled the same way.
constexpr const char *untouched = "<untouched>";

// Three groups of eleven characters make 33, "abc" brings the part before the "@" to 36, and
// "@example.com" adds 12, giving 48. It sits exactly on the upper limit, so changing it by a
// single character defeats the limit test.
const QString fortyEightCharacterAddress = QStringLiteral("abcdefghij.abcdefghij.abcdefghij.abc@example.com");

const CheckCase checkCases[] = {
    // Phone numbers: exactly 11 characters, 1 then one of 3 4 5 7 8.
    {"phone 13x", &VELKLinkCommonInterface::isPhoneNumber, "13812345678", true, untouched, untouched},
    {"phone 18x", &VELKLinkCommonInterface::isPhoneNumber, "18912345678", true, untouched, untouched},
    {"phone 12x", &VELKLinkCommonInterface::isPhoneNumber, "12812345678", false, "账号格式错误",
     "Account format error"},
    {"phone 16x", &VELKLinkCommonInterface::isPhoneNumber, "16612345678", false, "账号格式错误",
     "Account format error"},
    {"phone 10 digits", &VELKLinkCommonInterface::isPhoneNumber, "1381234567", false, "账号长度有误",
     "Incorrect account length"},
    {"phone 12 digits", &VELKLinkCommonInterface::isPhoneNumber, "138123456789", false, "账号长度有误",
     "Incorrect account length"},
    {"phone letter", &VELKLinkCommonInterface::isPhoneNumber, "1381234567a", false, "账号格式错误",
     "Account format error"},
    {"phone full-width digit", &VELKLinkCommonInterface::isPhoneNumber, "1381234567８", false, "账号格式错误",
     "Account format error"},
    {"phone trailing line feed", &VELKLinkCommonInterface::isPhoneNumber, "1381234567\n", false,
     "账号格式错误", "Account format error"},
    // E-mail addresses: 6 to 48 characters, then the pattern.
    {"email plain", &VELKLinkCommonInterface::isEmailAddress, "a.b-c+d_e@host-1.com", true, untouched,
     untouched},
    {"email 6 characters", &VELKLinkCommonInterface::isEmailAddress, "a@b.cn", true, untouched, untouched},
    {"email 5 characters", &VELKLinkCommonInterface::isEmailAddress, "a@b.c", false, "邮箱长度未达到最小要求",
     "Email address is too short"},
    {"email one-letter top level", &VELKLinkCommonInterface::isEmailAddress, "abc@example.c", false,
     "邮箱地址格式错误", "Email address format error"},
    {"email two points in domain", &VELKLinkCommonInterface::isEmailAddress, "abc@mail.example.com", false,
     "邮箱地址格式错误", "Email address format error"},
    {"email no at", &VELKLinkCommonInterface::isEmailAddress, "abcexample.com", false, "邮箱地址格式错误",
     "Email address format error"},
    {"email non-ASCII local part", &VELKLinkCommonInterface::isEmailAddress, "用户@example.com", false,
     "邮箱地址格式错误", "Email address format error"},
    {"email trailing line feed", &VELKLinkCommonInterface::isEmailAddress, "abc@example.com\n", false,
     "邮箱地址格式错误", "Email address format error"},
    // Account: "@" selects the e-mail check.
    {"account phone", &VELKLinkCommonInterface::checkAccount, "13812345678", true, untouched, untouched},
    {"account email", &VELKLinkCommonInterface::checkAccount, "abc@example.com", true, untouched, untouched},
    {"account short with at", &VELKLinkCommonInterface::checkAccount, "1@2.3", false,
     "邮箱长度未达到最小要求", "Email address is too short"},
    {"account 11 digits with at", &VELKLinkCommonInterface::checkAccount, "1381234@678", false,
     "邮箱地址格式错误", "Email address format error"},
    {"account 12x", &VELKLinkCommonInterface::checkAccount, "12812345678", false, "账号格式错误",
     "Account format error"},
    {"account 10 digits", &VELKLinkCommonInterface::checkAccount, "1381234567", false, "账号长度有误",
     "Incorrect account length"},
    // Passwords: 8 to 16 characters, contents not examined; a pass leaves "Unknow error".
    {"password 7", &VELKLinkCommonInterface::checkPassword, "abcdefg", false, "密码未达到最小长度",
     "Your password is too short"},
    {"password 8", &VELKLinkCommonInterface::checkPassword, "abcdefgh", true, "Unknow error", "Unknow error"},
    {"password 16", &VELKLinkCommonInterface::checkPassword, "        01234567", true, "Unknow error",
     "Unknow error"},
    {"password 17", &VELKLinkCommonInterface::checkPassword, "abcdefghijklmnopq", false, "密码超过长度限制",
     "Your password is too long"},
    {"password 8 Chinese characters", &VELKLinkCommonInterface::checkPassword, "密码密码密码密码", true,
     "Unknow error", "Unknow error"},
};

// Runs each input under one catalogue and compares verdict and error text. It is called with
// Source and English; there is no column for the zh_CN catalogue, so passing Chinese would install
// that catalogue but compare with the source texts.
void expectChecks(Language language)
{
    CatalogueGuard catalogue(language);
    // The same early stop as in expectDescriptions: without the catalogue, the rejected rows would
    // each report a mismatch that says nothing about the checks.
    ASSERT_TRUE(catalogue.ok());
    for (const CheckCase &c : checkCases) {
        // A fresh, modifiable copy per row, as the check takes a non-const reference. After the
        // conversion lengths count characters and not bytes: the password of eight Chinese
        // characters takes 24 bytes in UTF-8, which would exceed the limit of 16, but it is 8
        // characters long and is accepted.
        QString text = QString::fromUtf8(c.text);
        // Set again for every row, so a message left by the previous row cannot pass for the
        // result of this one. A non-empty text is used so that clearing it can be told from
        // leaving it alone.
        QString errString = QStringLiteral("caller's text");
        EXPECT_EQ(c.check(text, errString), c.accepted) << c.label;
        // Any language other than English falls to the source column.
        const char *expected = language == Language::English ? c.english : c.errString;
        // Compares the characters, because expected and the marker are both plain pointers and
        // comparing those would depend on how the literals are stored.
        if (qstrcmp(expected, untouched) == 0) {
            // Stricter than checking for the absence of a message: a function that empties the
            // string on success fails here, so callers may keep their own text across an accepted
            // phone number, e-mail address or account.
            EXPECT_EQ(errString, QStringLiteral("caller's text")) << c.label;
        } else {
            // Reached by accepted passwords as well, which are expected to leave "Unknow error"
            // behind. A caller must therefore go by the returned bool and not take a non-empty
            // error text as a sign of failure.
            EXPECT_EQ(errString, QString::fromUtf8(expected)) << c.label;
        }
    }
}

// Runs without a catalogue, so the messages must match the built-in Chinese texts.
TEST(VELKLinkCommonInterfaceChecks, SourceTexts)
{
    expectChecks(Language::Source);
}

// The verdicts have to be the same as under Source; only the messages change with the catalogue.
TEST(VELKLinkCommonInterfaceChecks, EnglishTexts)
{
    expectChecks(Language::English);
}

// Tests both sides of the upper limit, 48 accepted and 49 rejected, first without a catalogue and
// then in English through checkAccount. The table above has no address long enough to reach this
// message.
TEST(VELKLinkCommonInterfaceChecks, EmailLengthLimitAt48)
{
    QString errString;
    // A copy, because the shared address is const and the check wants a modifiable reference.
    QString address = fortyEightCharacterAddress;
    // Confirms the premise before using it. If the address were edited to 47 characters, the 49
    // below would be 48 and the rejection would fail for a misleading reason, so the test stops
    // here instead.
    ASSERT_EQ(address.size(), 48);
    EXPECT_TRUE(VELKLinkCommonInterface::isEmailAddress(address, errString)) << errString.toStdString();

    // One letter in front gives 49 characters. It only lengthens the part before the "@", so the
    // address keeps the form that was just accepted and the length is the sole reason for refusing
    // it.
    QString longer = QStringLiteral("x") + fortyEightCharacterAddress;
    EXPECT_FALSE(VELKLinkCommonInterface::isEmailAddress(longer, errString));
    // Compared before the English guard exists, so the source text is expected.
    EXPECT_EQ(errString, QString::fromUtf8("邮箱长度超过限制"));

    // Made only now because the comparison above needs the source text. It lasts to the end of the
    // test.
    CatalogueGuard english(Language::English);
    // The "@" in the address makes checkAccount use the e-mail check, so the same limit applies
    // there. errString still holds the Chinese message at this point, so the English text below
    // can only come from this call.
    EXPECT_FALSE(VELKLinkCommonInterface::checkAccount(longer, errString));
    EXPECT_EQ(errString, QStringLiteral("Email address is too long"));
}

// Compares exact bytes, so any change to these values, even in their order, fails the test. They
// are independent of the catalogue and no guard is needed.
TEST(VELKLinkCommonInterfaceValues, FixedProtocolValues)
{
    VELKLinkCommonInterface common;
    EXPECT_EQ(common.defaultAreaNumber(), 86);
    // fromHex turns each pair of hex digits into one byte, so the ten digits stand for five bytes.
    EXPECT_EQ(common.versionNumber(), QByteArray::fromHex("322e322e30"));
    // Follows from the line above, but states the length openly: the array holds five bytes and no
    // terminating zero is counted.
    EXPECT_EQ(common.versionNumber().size(), 5);
    EXPECT_EQ(common.encryptionAlgorithmList(), QByteArray::fromHex("1301"));
    // Six bytes, some of them zero. Written as an ordinary C string the value would end at its
    // first byte, which is zero; building it from hex keeps the full length.
    EXPECT_EQ(common.keyExchangeAlgorithmGroup(), QByteArray::fromHex("000a00020017"));
}

// Takes a clock reading on each side of the call and requires the result to lie between them, as
// the exact millisecond cannot be known. The subtraction is done in 32 bits and so survives an
// overflow of the low word: with before ending in fffffffe and value 00000003 the difference is 5,
// which passes if 5 or more milliseconds went by between the readings. A value from before the
// first reading gives a huge difference and fails.
TEST(VELKLinkCommonInterfaceValues, RandomNumberIsLowWordOfTheClock)
{
    VELKLinkCommonInterface common;
    // Must be read before the call. The full 64 bits are kept here and cut to 32 only in the
    // comparison.
    const quint64 before = quint64(QDateTime::currentMSecsSinceEpoch());
    const uint value = common.randomNumber();
    // Must be read after the call, since it sets the upper bound. When everything happens within
    // one millisecond both bounds are equal and the allowed difference is 0, which a result from
    // the same clock still meets.
    const quint64 after = quint64(QDateTime::currentMSecsSinceEpoch());
    // The low 32 bits of a time between the two readings (wrap-safe).
    EXPECT_LE(quint32(value - quint32(before)), quint32(after - before));
}

} // namespace
