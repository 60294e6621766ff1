#pragma once

#include <QSplashScreen>

#include <memory>

class QLabel;
class QMovie;
class QPushButton;
class QScreen;

// The splash window shown while the program starts: 324 x 324, the start
// animation above the program's name and a "starting" line, and a close
// button in the top right corner that ends the program (the Application
// connects close() to QCoreApplication::quit). A click elsewhere does
// nothing: a plain QSplashScreen would hide itself. The animation plays
// while the window is shown and stands still while it is hidden. Texts are
// translated when the window is made. GUI thread.
class AppStartWin : public QSplashScreen
{
    Q_OBJECT
public:
    // A top-level window, on the given screen (null: the primary one).
    explicit AppStartWin(QScreen *screen = nullptr);
    ~AppStartWin() override;

    // The form's children, by the object names they carry.
    struct Form
    {
        QLabel *showImage = nullptr;   // "ShowImage", 0,0 324x208: the animation
        QLabel *appName = nullptr;     // "AppName", 8,228 311x31
        QLabel *waitingTips = nullptr; // "WaintingTips", 18,277 286x18
        QPushButton *closer = nullptr; // "closer", 290,0 32x32
    };
    const Form &form() const { return *_form; }
    QMovie *movie() const { return _movie.get(); }

    // The family the form's "Microsoft YaHei UI" texts are drawn in here.
    static QString substituteFamily();

signals:
    // Intended: hides QWidget::close() for callers of this class; the button
    // asks for the program to end, it does not close the window itself.
    void close();

private slots:
    void on_closer_clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    std::unique_ptr<Form> _form;
    std::unique_ptr<QMovie> _movie;
};
