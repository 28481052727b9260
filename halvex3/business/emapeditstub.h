// Stands in for the electronic-map editor page until the map editor plugs
// its own page into the business container's factory. It keeps only what
// the container relies on: the leave check onShowWaringMesaage.
#pragma once

#include <QWidget>

#include <functional>

class CEMapEditStubPage : public QWidget {
    Q_OBJECT
public:
    explicit CEMapEditStubPage(QWidget* parent = nullptr);

    // Marks the map settings as edited since the last save or prompt.
    void SetChanged(bool changed) { m_changed = changed; }
    bool IsChanged() const { return m_changed; }
    // What a save does (nothing by default); tests count the calls.
    void SetSaveHook(std::function<void()> save) { m_save = std::move(save); }

public slots:
    // With unsaved changes: asks whether to save now and saves on "OK";
    // either way the change mark is cleared. Without changes: nothing.
    void onShowWaringMesaage();

private:
    bool m_changed = false;
    std::function<void()> m_save;
};
