/*
 * Keeps browser settings in memory: single values go through getter and setter pairs, while the
 * two collections are handed out by reference and edited in place. Setters store what they get,
 * without checking it or emitting a signal, so a caller must announce a change itself.
 */
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// The web browser's settings, held inside the configuration store.
class WebConfiguration : public QObject
{
    Q_OBJECT
public:
    explicit WebConfiguration(QObject* parent = nullptr);

    // Refers to the member itself, so edits apply at once; don't keep it beyond this object's
    // life.
    QHash<QString, QString>& getFavourites() { return favourites; }
    const QHash<QString, QString>& getFavourites() const { return favourites; }
    QStringList& getRestoreTabs() { return restoreTabs; }
    const QStringList& getRestoreTabs() const { return restoreTabs; }

    QString getHomePage() const { return homePage; }
    void setHomePage(const QString& v) { homePage = v; }
    bool getHomePageLaunch() const { return homePageLaunch; }
    void setHomePageLaunch(bool v) { homePageLaunch = v; }
    bool getPluginsEnabled() const { return pluginsEnabled; }
    void setPluginsEnabled(bool v) { pluginsEnabled = v; }
    bool getJavaEnabled() const { return javaEnabled; }
    void setJavaEnabled(bool v) { javaEnabled = v; }
    bool getJavascriptEnabled() const { return javascriptEnabled; }
    void setJavascriptEnabled(bool v) { javascriptEnabled = v; }
    bool getWebRestoreTabsEnabled() const { return webRestoreTabsEnabled; }
    void setWebRestoreTabsEnabled(bool v) { webRestoreTabsEnabled = v; }

private:
    // Inserting an existing name replaces its address; iteration order is arbitrary.
    QHash<QString, QString> favourites;  // name -> address
    QString homePage;
    bool homePageLaunch = false;
    bool pluginsEnabled = false;
    bool javaEnabled = true;
    bool javascriptEnabled = true;
    bool webRestoreTabsEnabled = false;
    // Independent of webRestoreTabsEnabled: clearing that flag leaves this list filled.
    QStringList restoreTabs;
};
