.pragma library

// The lists a view is handed: a JavaScript array, a list C++ hands over
// (QStringList, QList<int>: a sequence, for which Array.isArray is false,
// though it has a length and indexes like an array) or a list model
// (ListModel and other item models: a count, entries through get()).

// True for an array or a C++ sequence: entries are the values themselves
// (a delegate's modelData), not roles.
function isList(model) {
    return model !== null && model !== undefined && typeof model === "object"
            && typeof model.length === "number"
}

function count(model) {
    if (isList(model))
        return model.length
    if (model && typeof model.count === "number")
        return model.count
    return 0
}

// Entry i, or undefined outside the list.
function at(model, i) {
    if (i < 0 || i >= count(model))
        return undefined
    return isList(model) ? model[i] : (typeof model.get === "function" ? model.get(i) : undefined)
}
