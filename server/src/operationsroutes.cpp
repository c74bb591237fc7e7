/*
 * Turns the account store's health check into a plain answer or a 503, and serves the metrics page
 * as text.
 */
#include "operationsroutes.h"

#include "accountstore.h"
#include "metrics.h"

#include <httplib.h>

OperationsRoutes::OperationsRoutes(AccountStore &accounts, const Metrics &metrics)
    : m_accounts(accounts)
    , m_metrics(metrics)
{
}

void OperationsRoutes::health(const httplib::Request &, httplib::Response &res)
{
    if (m_accounts.healthy()) {
        res.set_content("ok\n", "text/plain");
        return;
    }
    res.status = 503;
    res.set_content("the account store does not answer\n", "text/plain");
}

void OperationsRoutes::metrics(const httplib::Request &, httplib::Response &res) const
{
    // The version names the Prometheus text format, which scrapers read from the type.
    res.set_content(m_metrics.text(), "text/plain; version=0.0.4");
}
