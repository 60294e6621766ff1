.pragma library

// The picture of a device model: "qrc:/images/device/" + the model in lower
// case + ".svg" for the models the program has a picture of; the standard
// model's picture for a device without a model and for any model the
// program does not know (the model is the cloud's text, so only known names
// become paths).
var standardModel = "kx-4"
var models = ["kx-2", "kx-4"]

function source(model) {
    var name = String(model || "").toLowerCase()
    if (models.indexOf(name) < 0)
        name = standardModel
    return "qrc:/images/device/" + name + ".svg"
}
