// Adds a "Search NZB" link after each release title of the site's listings.
// The link opens in a new window, which the program turns into a search of
// the title: the title travels as text only, never as markup.
(function () {
    var titles = document.querySelectorAll("a.titre, td.titre a, a[href*='/nzb/']");
    for (var i = 0; i < titles.length; ++i) {
        var title = (titles[i].textContent || "").replace(/\s+/g, " ").trim();
        if (!title || titles[i].getAttribute("data-gw-search"))
            continue;
        titles[i].setAttribute("data-gw-search", "1");
        var link = document.createElement("a");
        link.href = "/Gravelwick_Plus_Search/" + encodeURIComponent(title);
        link.target = "_blank";
        link.title = "Search NZB";
        link.textContent = " [NZB]";
        titles[i].parentNode.insertBefore(link, titles[i].nextSibling);
    }
})();
