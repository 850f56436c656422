// Runs one job on the blocking pool and resumes the awaiting coroutine on its
// own executor with the job's result:
//   auto size = co_await on_blocking_pool<Result>(env.run_blocking, [] { return stat_file(); });
#pragma once
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <utility>

#include "auth_http/http_client.hpp"

namespace auth_http {

template <class T>
asio::awaitable<T> on_blocking_pool(BlockingRunner run_blocking, std::function<T()> job) {
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
      [](auto handler, BlockingRunner run_blocking, std::function<T()> job) {
        using Handler = decltype(handler);
        using Work = decltype(asio::make_work_guard(asio::get_associated_executor(handler)));
        struct Operation {
          Handler completion;
          Work keep_alive;
        };
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        auto operation = std::make_shared<Operation>(Operation{std::move(handler), std::move(work)});
        run_blocking([operation, job = std::move(job)]() mutable {
          T result = job();
          auto executor = operation->keep_alive.get_executor();
          asio::post(executor, [operation, result = std::move(result)]() mutable {
            std::move(operation->completion)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(run_blocking), std::move(job));
}

}  // namespace auth_http
