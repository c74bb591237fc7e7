#pragma once

// The window's pages, in the order the page stack holds them.
enum class Page {
    NewsList,
    NewsArticle,
    ProfilesList,
    ProfileEditor,
    Account,
    Settings,
};
