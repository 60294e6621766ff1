#include "AppStartWin.h"

#include "AppResources.h"

#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QMovie>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

namespace {

// The form's font family. It is not a font of this system: the same design
// line as the program's font (Source Han Sans), Noto Sans CJK, stands in.
const QString FormFamily = QStringLiteral("Microsoft YaHei UI");

void substituteFormFamily()
{
    static const bool done = [] {
        QFont::insertSubstitution(FormFamily, AppStartWin::substituteFamily());
        return true;
    }();
    Q_UNUSED(done)
}

// Plays the window's movie only while the window is on screen. The splash
// is hidden, never deleted, once the login view stands: left running, its
// GIF would be decoded in the GUI thread for the rest of the session.
class MovieWhileShown : public QObject
{
public:
    MovieWhileShown(QMovie *movie, QWidget *window) : QObject(window), m_movie(movie)
    {
        window->installEventFilter(this);
        if (!window->isVisible()) {
            m_movie->setPaused(true);
        }
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        // The window's destructor hides it after the movie, a member, is gone.
        if (!m_movie) {
            return false;
        }
        if (event->type() == QEvent::Show) {
            if (m_movie->state() == QMovie::NotRunning) {
                m_movie->start();
            } else {
                m_movie->setPaused(false);
            }
        } else if (event->type() == QEvent::Hide) {
            m_movie->setPaused(true);
        }
        return false;
    }

private:
    QPointer<QMovie> m_movie;
};

} // namespace

QString AppStartWin::substituteFamily()
{
    return QStringLiteral("Noto Sans CJK SC");
}

AppStartWin::AppStartWin(QScreen *screen) : QSplashScreen(screen, QPixmap()), _form(std::make_unique<Form>())
{
    initAppResources();
    substituteFormFamily();

    setObjectName(QStringLiteral("AppStartWin"));
    setFixedSize(324, 324);
    setWindowTitle(QCoreApplication::translate("AppStartWin", "AppStartWin"));
    // The close icon is white: the form stands on a dark ground.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0x16, 0x22, 0x33));
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);
    setAutoFillBackground(true);

    _form->showImage = new QLabel(this);
    _form->showImage->setObjectName(QStringLiteral("ShowImage"));
    _form->showImage->setGeometry(0, 0, 324, 208);
    _form->showImage->setCursor(Qt::ArrowCursor);
    _movie = std::make_unique<QMovie>(QStringLiteral(":/images/theme-start-ui.gif"));
    _form->showImage->setMovie(_movie.get());
    // Started here (its first picture is in the label at once), it runs
    // while the window shows.
    _movie->start();
    new MovieWhileShown(_movie.get(), this);

    _form->appName = new QLabel(this);
    _form->appName->setObjectName(QStringLiteral("AppName"));
    _form->appName->setGeometry(8, 228, 311, 31);
    _form->appName->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QFont nameFont(FormFamily);
    nameFont.setPointSize(18);
    nameFont.setBold(true);
    nameFont.setWeight(75);
    _form->appName->setFont(nameFont);
    _form->appName->setAlignment(Qt::AlignCenter);
    _form->appName->setText(tr("Kestrow透传"));

    _form->waitingTips = new QLabel(this);
    _form->waitingTips->setObjectName(QStringLiteral("WaintingTips"));
    _form->waitingTips->setGeometry(18, 277, 286, 18);
    QFont tipsFont(FormFamily);
    tipsFont.setBold(true);
    _form->waitingTips->setFont(tipsFont);
    _form->waitingTips->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    _form->waitingTips->setText(tr("启动中......"));

    _form->closer = new QPushButton(this);
    _form->closer->setObjectName(QStringLiteral("closer"));
    _form->closer->setGeometry(290, 0, 32, 32);
    _form->closer->setIcon(QIcon(QStringLiteral(":/images/common/close_white.svg")));
    _form->closer->setCursor(Qt::PointingHandCursor);
    // The form asks for background: "transparent"; quoted, Qt's style sheet
    // parser takes no colour from it, and without "border: none" the style
    // still frames the button in black. The plain cross on the animation is
    // what is meant.
    _form->closer->setStyleSheet(QStringLiteral("background: transparent; border: none"));

    QMetaObject::connectSlotsByName(this);
}

AppStartWin::~AppStartWin() = default;

void AppStartWin::on_closer_clicked()
{
    emit close();
}

void AppStartWin::mousePressEvent(QMouseEvent *event)
{
    Q_UNUSED(event)
}
