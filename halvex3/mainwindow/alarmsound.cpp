#include "mainwindow/alarmsound.h"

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

} // namespace

std::unique_ptr<CAlarmSoundPlayer> MakeAlarmSoundPlayer()
{
    return std::make_unique<CSoundEffectPlayer>();
}
