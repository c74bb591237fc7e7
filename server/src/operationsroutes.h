#pragma once

namespace httplib {
struct Request;
struct Response;
}

class AccountStore;
class Metrics;

// For the operator and the load balancer: whether the store answers, and the metrics.
class OperationsRoutes
{
public:
    OperationsRoutes(AccountStore &accounts, const Metrics &metrics);

    void health(const httplib::Request &req, httplib::Response &res);
    void metrics(const httplib::Request &req, httplib::Response &res) const;

private:
    AccountStore &m_accounts;
    const Metrics &m_metrics;
};
