<?php
// Sends one answer (scripted or default). Fields: status, reason, headers
// (list of [name, value] pairs, sent in order, repeats allowed), body (or
// the update answer's version and blocked), delay (seconds before
// answering), chunked, content_length, close.

function refserver_status_line(int $status, ?string $reason): void
{
    if ($reason !== null) {
        header($_SERVER['SERVER_PROTOCOL'] . ' ' . $status . ' ' . $reason, true, $status);
    } else {
        http_response_code($status);
    }
}

// The built-in server always answers a finished script, so an answer that
// must not arrive at all ends the serving process: the client then sees the
// connection closed without a byte. Whoever started the server restarts it.
function refserver_close_without_answer(): void
{
    if (function_exists('posix_kill')) {
        posix_kill(getmypid(), 9);
    }
    exec('kill -9 ' . getmypid());
}

function refserver_send_chunked(string $body): void
{
    header('Transfer-Encoding: chunked');
    foreach (str_split($body, 7) as $piece) {
        if ($piece === '') {
            continue;
        }
        echo dechex(strlen($piece)) . "\r\n" . $piece . "\r\n";
    }
    echo "0\r\n\r\n";
}

// The body of an answer: "body" as given; without it, the lines of an update
// answer, "version=" + version and "blocked=" + blocked, each present only
// when the answer names it.
function refserver_answer_body(array $answer): string
{
    if (isset($answer['body'])) {
        return (string) $answer['body'];
    }
    $body = '';
    foreach (['version', 'blocked'] as $name) {
        if (array_key_exists($name, $answer)) {
            $body .= $name . '=' . $answer[$name] . "\r\n";
        }
    }
    return $body;
}

function refserver_send(array $answer): void
{
    $delay = (float) ($answer['delay'] ?? 0);
    if ($delay > 0) {
        usleep((int) ($delay * 1000000));
    }
    if (!empty($answer['close'])) {
        refserver_close_without_answer();
    }
    header_remove('X-Powered-By');
    $headers = $answer['headers'] ?? [];
    if (!in_array('content-type', array_map(fn($h) => strtolower($h[0]), $headers), true)) {
        header('Content-Type: text/plain; charset=utf-8');
    }
    foreach ($headers as [$name, $value]) {
        header($name . ': ' . $value, false);
    }
    // After the headers: header('Location: ...') would otherwise force 302.
    refserver_status_line((int) ($answer['status'] ?? 200), $answer['reason'] ?? null);
    $body = refserver_answer_body($answer);
    if (!empty($answer['chunked'])) {
        refserver_send_chunked($body);
        return;
    }
    if (!empty($answer['content_length'])) {
        header('Content-Length: ' . strlen($body));
    }
    echo $body;
}
