#include "mainwindow/alarmsound.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSoundEffect>
#include <QUrl>

namespace {

class CSoundEffectPlayer : public CAlarmSoundPlayer {
public:
    void Play(const QString& file) override
    {
        if (!QFileInfo(file).isFile())
            return;
        // Each alarm gets its own effect so that a second alarm does not cut
        // the first; the effect removes itself when it has played (or failed).
        auto* effect = new QSoundEffect(&m_owner);
        QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
            if (!effect->isPlaying() && effect->status() != QSoundEffect::Loading)
                effect->deleteLater();
        });
        QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
            if (effect->status() == QSoundEffect::Error)
                effect->deleteLater();
        });
        effect->setSource(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
        effect->setLoopCount(1);
        effect->play();
    }

private:
    QObject m_owner;  // parent of the effects still playing
};

// Notes every file asked for, one line each, in the file that
// HALVEX_SOUND_LOG names, then plays it. Set only by tests that watch the
// program from outside (no audio device is there to listen to).
class CLoggingPlayer : public CAlarmSoundPlayer {
public:
    explicit CLoggingPlayer(QString log) : m_log(std::move(log)) {}

    void Play(const QString& file) override
    {
        QFile out(m_log);
        if (out.open(QIODevice::WriteOnly | QIODevice::Append))
            out.write(file.toUtf8() + '\n');
        m_player.Play(file);
    }

private:
    QString m_log;
    CSoundEffectPlayer m_player;
};

} // namespace

std::unique_ptr<CAlarmSoundPlayer> MakeAlarmSoundPlayer()
{
    const QString log = qEnvironmentVariable("HALVEX_SOUND_LOG");
    if (!log.isEmpty())
        return std::make_unique<CLoggingPlayer>(log);
    return std::make_unique<CSoundEffectPlayer>();
}
