import QtQuick 2.15
import QtTest 1.2
import Kestrow.Async 1.0
import Kestrow.Controls 1.0
import Kestrow.Forms 1.0
import Kestrow.Stage 1.0
import View.Controller 1.0
import VELK.Account 1.0
import VELK.Async 1.0
import "qrc:/qml/theme"

// Promises over the program's request results and tasks, and the two
// sign-in form parts, against the cloud simulator.
TestCase {
    id: testCase
    name: "AsyncAndForms"
    when: windowShown
    visible: true
    width: 800
    height: 600

    // The documents that declare a Captcha name the controller so.
    property var __personalViewController: PersonalCenterController

    Component { id: spyComponent; SignalSpy {} }
    Component { id: captchaComponent; Captcha { x: 20; y: 20; width: 300; height: 36 } }
    Component { id: accountComponent; AccountField { x: 20; y: 20; width: 320; height: 40 } }
    Component { id: answersComponent; AwaitedAnswer {} }

    function initTestCase() {
        tryCompare(Stage, "cloudReady", true, 30000, "the simulator answers")
    }

    // Async.promise -------------------------------------------------------------

    function test_promise_of_nothing_data() {
        return [
            {tag: "null", value: null},
            {tag: "undefined", value: undefined},
            {tag: "number", value: 42},
            {tag: "text", value: "responser"},
            {tag: "another object", value: testCase}
        ]
    }

    function test_promise_of_nothing(data) {
        compare(Async.promise(data.value), undefined)
    }

    // A request's result settles the promise with its success or its error
    // object.
    function test_promise_of_a_request_data() {
        return [
            {tag: "code sent", account: "13855550001", ok: true},
            {tag: "malformed account", account: "not an account", ok: false, message: "账号格式错误，请重新输入"}
        ]
    }

    function test_promise_of_a_request(data) {
        var outcome = null
        var promise = Async.promise(PersonalCenterController.requestAccountCaptcha(
                                        data.account, PersonalCenterController.CaptchaTypeRegister))
        verify(promise instanceof Promise)
        promise.then(function(value) { outcome = {ok: true, message: value.message} })
               .catch(function(error) { outcome = {ok: false, message: error.message} })
        tryVerify(function() { return outcome !== null }, 20000)
        compare(outcome.ok, data.ok, outcome.message)
        if (data.message)
            compare(outcome.message, data.message)
        if (data.ok)
            tryVerify(function() { return Stage.lastVerificationCode(data.account) >= 0 }, 10000)
    }

    function test_promise_of_a_task_data() {
        return [
            {tag: "done", ok: true},
            {tag: "failed", ok: false}
        ]
    }

    function test_promise_of_a_task(data) {
        var task = Stage.newTask()
        var outcome = null
        Async.promise(task).then(function(result) { outcome = {ok: true, message: result.message, data: result.data} })
                           .catch(function(error) { outcome = {ok: false, message: error.message, code: error.code} })
        if (data.ok)
            Stage.finishTask(task, "完成", 7)
        else
            Stage.failTask(task, "失败", 3)
        tryVerify(function() { return outcome !== null })
        compare(outcome.ok, data.ok)
        compare(outcome.message, data.ok ? "完成" : "失败")
        if (data.ok)
            compare(outcome.data, 7)
        else
            compare(outcome.code, 3)
    }

    function test_ignored_task_goes_when_it_finishes() {
        var task = Stage.newTask()
        Async.ignore(task)
        Async.ignore(42)
        compare(task.status, 1, "running")
        Stage.finishTask(task, "", undefined)
        // A deleted object's properties read undefined.
        tryVerify(function() { return task.status === undefined })
    }

    // The older forms hand the callback a follower made of the functions
    // given: call() at once, promiseOld() from the promise's executor.
    function test_call_and_promise_old_hand_over_a_follower() {
        var handed = []
        Async.call(function(follower) { handed.push(follower) }, function() {}, function() {}, null)
        var promise = Async.promiseOld(function(follower) { handed.push(follower) })
        verify(promise instanceof Promise)
        compare(handed.length, 2)
        for (var i = 0; i < handed.length; ++i)
            verify(handed[i] instanceof VELKResponser, "a responser")
    }

    function test_callname() {
        compare(Async.callname, "async")
    }

    // AwaitedAnswer -------------------------------------------------------------

    // What a dialog keeps of its requests: verification codes asked for
    // with a short time limit, the cloud keeping its answer (past that
    // limit, whatever the machine's load) until the test releases it. Each
    // answer goes to the dialog's functions as what it is; `told` says the
    // user last heard that the time ran out. Each row its own accounts (the
    // cloud refuses codes asked for too often).
    function test_awaited_answer_data() {
        var timedOut = "failure lateAwaited:true flag:false"
        return [
            {tag: "in time", account: "13855550010", held: false,
             calls: ["success told:false"]},
            {tag: "after its time limit", account: "13855550011", held: true,
             calls: [timedOut, "success told:true"]},
            {tag: "refused after its time limit", account: "13855550012", held: true, refused: true,
             calls: [timedOut, "failure lateAwaited:false flag:true"]},
            // Both codes were sent: both told, the second as the first the
            // user hears of after the time-out.
            {tag: "asked again after the time-out", account: "13855550013", held: true, again: "13855550014",
             calls: [timedOut, "success told:true", "success told:true"]},
            {tag: "its dialog gone meanwhile", account: "13855550015", held: true, gone: true,
             calls: [timedOut]}
        ]
    }

    function test_awaited_answer(data) {
        var answers = answersComponent.createObject(testCase)
        var calls = []
        var awaitingWhileHanded = true
        var record = function(kind) {
            return function(value, flag) {
                awaitingWhileHanded = awaitingWhileHanded && answers.awaiting
                calls.push(kind === "success" ? "success told:" + flag
                                              : "failure lateAwaited:" + (value.late !== undefined) + " flag:" + flag)
            }
        }
        var ask = function(account, timeout) {
            return answers.send(PersonalCenterController.requestCaptcha(account, 1, timeout), record("success"),
                                record("failure"))
        }
        if (data.held)
            Stage.cloudCommand("script", {request: 0x0099, hold: true, times: 1})
        verify(ask(data.account, data.held ? 300 : 15000))
        verify(answers.awaiting)
        if (data.held) {
            tryVerify(function() { return calls.length === 1 }, 20000, "the time ran out")
            compare(answers.pending, 0)
            compare(answers.late, 1)
            verify(answers.awaiting, "the late answer is awaited")
            verify(answers.timedOut)
            if (data.again) {
                verify(ask(data.again, 15000))
                tryVerify(function() { return calls.length === 2 }, 20000, "the request asked again")
            }
            if (data.gone) {
                answers.destroy()
                // A deleted object's properties read undefined.
                tryVerify(function() { return answers.late === undefined })
            }
            var release = {release: 0x0099}
            // The cloud's refusal of the kept request: "手机号码已被注册".
            if (data.refused)
                release.answers = [{id: 0x8099, body: "000000000000000002"}]
            compare(Stage.cloudCommand("script", release).answered, 1)
            if (data.gone) {
                // An answer asked for after it comes after it, on the same
                // connection: by then the first has come, and reached nobody.
                var after = answersComponent.createObject(testCase)
                var done = false
                after.send(PersonalCenterController.requestCaptcha("13855550016", 1, 15000),
                           function() { done = true }, function() { done = true })
                tryVerify(function() { return done }, 20000)
                after.destroy()
            }
        }
        tryVerify(function() { return calls.length === data.calls.length }, 20000, calls.join(" | "))
        compare(calls, data.calls)
        verify(awaitingWhileHanded, "an answer is handed on while the dialog still awaits it")
        if (!data.gone) {
            compare(answers.pending, 0)
            compare(answers.late, 0)
            verify(!answers.awaiting)
            verify(!answers.timedOut)
            answers.destroy()
        }
    }

    // Captcha -----------------------------------------------------------------

    function test_captcha_defaults() {
        var captcha = createTemporaryObject(captchaComponent, testCase)
        compare(captcha.implicitHeight, 36)
        compare(captcha.captchaType, PersonalCenterController.CaptchaTypeRegister)
        compare(captcha.captchaPlaceholderText, "验证码")
        compare(captcha.buttonText, "申请验证码")
        compare(captcha.buttonItem.text, "申请验证码")
        compare(captcha.fieldItem.width, 128)
        compare(captcha.buttonItem.width, 100)
        compare(captcha.buttonItem.x - captcha.fieldItem.width, 38)
        compare(captcha.cooldownSeconds, 60)
        verify(captcha.buttonItem.enabled)
        verify(Qt.colorEqual(captcha.buttonItem.textColor, Theme.black))
    }

    // Asking for a code starts the countdown at once; a refused request ends
    // it through the error path.
    function test_captcha_request_data() {
        return [
            {tag: "sent", account: "13855550002", ok: true},
            {tag: "refused", account: "bad", ok: false, message: "账号格式错误，请重新输入"}
        ]
    }

    function test_captcha_request(data) {
        var captcha = createTemporaryObject(captchaComponent, testCase, {account: data.account, cooldownSeconds: 2})
        var successes = createTemporaryObject(spyComponent, testCase, {target: captcha, signalName: "success"})
        var errors = createTemporaryObject(spyComponent, testCase, {target: captcha, signalName: "error"})
        waitForRendering(captcha)
        mouseClick(captcha.buttonItem)
        if (data.ok) {
            verify(!captcha.enabledRequestCaptchaButton, "the countdown starts at once")
            verify(!captcha.buttonItem.enabled)
            compare(captcha.buttonItem.text, "申请验证码", "the first second keeps the caption")
            verify(Qt.colorEqual(captcha.buttonItem.textColor, Theme.white))
            tryCompare(successes, "count", 1, 20000)
            tryCompare(captcha, "requestCaptchaButtonText", "1s", 5000)
            compare(captcha.buttonItem.text, "1s")
            tryCompare(captcha, "requestCaptchaButtonText", "0s", 5000)
            tryCompare(captcha, "enabledRequestCaptchaButton", true, 5000)
            compare(captcha.requestCaptchaButtonText, "")
            compare(captcha.buttonItem.text, "申请验证码")
            compare(errors.count, 0)
        } else {
            tryCompare(errors, "count", 1, 5000)
            compare(errors.signalArguments[0][0], data.message)
            verify(captcha.enabledRequestCaptchaButton, "the error ends the countdown")
            compare(captcha.requestCaptchaButtonText, "")
            compare(successes.count, 0)
        }
    }

    function test_captcha_reset_ends_the_countdown() {
        var captcha = createTemporaryObject(captchaComponent, testCase, {account: "13855550003"})
        captcha.captchaText = "123456"
        captcha.sendCaptchaRequest("13855550003", PersonalCenterController.CaptchaTypeRegister)
        verify(!captcha.enabledRequestCaptchaButton)
        tryCompare(captcha, "requestCaptchaButtonText", "59s", 5000)
        captcha.reset()
        compare(captcha.captchaText, "")
        verify(captcha.enabledRequestCaptchaButton)
        compare(captcha.requestCaptchaButtonText, "")
    }

    function test_captcha_disabled_with_the_item() {
        var captcha = createTemporaryObject(captchaComponent, testCase, {enabled: false})
        verify(!captcha.buttonItem.enabled)
        verify(!captcha.fieldItem.enabled)
    }

    // AccountField --------------------------------------------------------------

    function rememberAccounts(list) {
        var model = AccountManager.rememberAccounts
        while (model.rowCount() > 0)
            model.remove(0)
        for (var i = list.length - 1; i >= 0; --i)
            model.add(list[i])
        return model
    }

    function test_account_field_opens_and_closes_its_list() {
        var field = createTemporaryObject(accountComponent, testCase,
                                          {model: rememberAccounts(["pilot@example.com", "13800000011"]), textRole: "account"})
        compare(field.placeholderText, "请输入手机号或邮箱")
        verify(String(field.extendIcon).indexOf("history-down.svg") > 0)
        waitForRendering(field)
        var inner = field.fieldItem
        mouseClick(inner, inner.width - inner.height / 2, inner.height / 2)
        tryCompare(field, "down", true)
        verify(String(field.extendIcon).indexOf("history-up.svg") > 0)
        var popup = field.popupItem
        compare(popup.y, field.height + 1)
        compare(popup.width, field.width - field.height)
        compare(field.itemCount, 2)
        mouseClick(inner, inner.width - inner.height / 2, inner.height / 2, Qt.LeftButton, Qt.NoModifier, 500)
        tryCompare(field, "down", false)
    }

    function test_account_field_choose_and_remove() {
        var field = createTemporaryObject(accountComponent, testCase,
                                          {model: rememberAccounts(["pilot@example.com", "13800000011", "bob@example.com"]),
                                           textRole: "account"})
        var selects = createTemporaryObject(spyComponent, testCase, {target: field, signalName: "select"})
        var removes = createTemporaryObject(spyComponent, testCase, {target: field, signalName: "remove"})
        field.popupItem.open()
        tryCompare(field.popupItem, "opened", true)
        waitForRendering(field.popupItem.contentItem)
        var list = findChild(field.popupItem.contentItem, "simpleList")
        var row = findChild(list, "simpleListRow1")
        compare(row.height, field.height, "rows as high as the field")
        mouseClick(findChild(row, "rowIcon"))
        compare(removes.count, 1)
        compare(removes.signalArguments[0][0], 1)
        mouseClick(row, 30, row.height / 2, Qt.LeftButton, Qt.NoModifier, 500)
        compare(selects.count, 1)
        compare(selects.signalArguments[0][0], 1)
        compare(field.text, "13800000011")
        tryCompare(field, "down", false)
    }

    function test_account_list_shows_five_rows() {
        var many = []
        for (var i = 0; i < 8; ++i)
            many.push("pilot" + i + "@example.com")
        var field = createTemporaryObject(accountComponent, testCase, {model: many})
        compare(field.maxDisplayItemCount, 5)
        field.popupItem.open()
        tryCompare(field.popupItem, "opened", true)
        var list = findChild(field.popupItem.contentItem, "simpleList")
        compare(list.height, 5 * field.height)
        verify(list.contentHeight > list.height, "the rest scrolls")
    }
}
