#pragma once

#include <QDialog>

#include <functional>

class RssStore;

namespace Ui {
class DialogRssConfiguration;
}

// The three RSS settings, and the two database actions of their own: delete
// every stored item, compact the file.
class DialogRssConfiguration : public QDialog
{
    Q_OBJECT
public:
    explicit DialogRssConfiguration(RssStore* store, QWidget* parent = nullptr);
    ~DialogRssConfiguration() override;

    void setPolling(int minutes);
    int getPolling() const;
    void setDeleteDays(int days);
    int getDeleteDays() const;
    void setMaxLinesDisplay(int lines);
    int getMaxLinesDisplay() const;

    Ui::DialogRssConfiguration* form() const { return ui; }

signals:
    void signalDeleteAllRssNewsDone();

public slots:
    void slotCleanRssDatabase();
    void slotDeleteAllRssNews();

private:
    // Runs work on a worker and waits for it without stopping the window.
    bool runAside(const std::function<bool()>& work);

    Ui::DialogRssConfiguration* ui;
    RssStore* store;
};
