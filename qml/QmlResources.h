#pragma once

#include <QString>

// Registers the interface's resources: the QML modules under /qml, the
// images under /images, the legal texts under /text and the application
// font ":/font/SourceHanSansCN-Normal.otf". The resources live in a static
// library, so they are linked in only when something calls this; the
// program calls it before it loads any QML. Idempotent.
void initQmlResources();

// Adds the application font to the font database and, when it yields a
// family, makes the first one the application's default font (a
// QGuiApplication must exist). Returns that family, empty when the font
// could not be added.
QString installApplicationFont();
