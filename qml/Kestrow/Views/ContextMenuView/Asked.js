.pragma library

// What a dialog asked, for the name of its answer (AnswerTeller.tell()'s
// about[0]): a function that gives the dialog's title (or the item's
// `property`) as it reads when the answer is told, in the language of that
// moment (the title's binding follows the language); as it read when asked
// once the dialog is gone.
function of(item, property) {
    var name = property || "title"
    var asked = item[name]
    return function() {
        var now = item[name]
        return now !== undefined && now !== null ? now : asked
    }
}
