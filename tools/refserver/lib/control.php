<?php
// Scripted answers. A test writes control.json in the data folder:
//   {"answers": [ {answer}, ... ]}
// and each request takes the first answer that matches it (endpoint and,
// when given, the uploaded file's base name). A taken answer is used "times"
// times (default 1) and then removed. Without a matching answer the
// endpoint's default answer is sent. README.md lists the answer fields.

function refserver_answer_matches(array $answer, string $endpoint, array $names): bool
{
    $wanted = $answer['endpoint'] ?? 'upload';
    if ($wanted !== 'any' && $wanted !== $endpoint) {
        return false;
    }
    if (isset($answer['file']) && !in_array($answer['file'], $names, true)) {
        return false;
    }
    return true;
}

// Removes and returns the first scripted answer for this request, or null.
function refserver_take_answer(string $dir, string $endpoint, array $names): ?array
{
    return refserver_locked($dir, function () use ($dir, $endpoint, $names) {
        $file = $dir . '/control.json';
        if (!is_file($file)) {
            return null;
        }
        $control = json_decode(file_get_contents($file), true);
        if (!is_array($control) || !isset($control['answers'])) {
            return null;
        }
        foreach ($control['answers'] as $i => $answer) {
            if (!refserver_answer_matches($answer, $endpoint, $names)) {
                continue;
            }
            $times = ($answer['times'] ?? 1) - 1;
            if ($times > 0) {
                $control['answers'][$i]['times'] = $times;
            } else {
                array_splice($control['answers'], $i, 1);
            }
            refserver_write_atomic($file, json_encode($control, JSON_PRETTY_PRINT));
            return $answer;
        }
        return null;
    });
}

function refserver_default_answer(string $endpoint, int $seq): array
{
    switch ($endpoint) {
        case 'upload':
            return ['body' => "OK\r\nJOB " . $seq . "\r\n"];
        case 'webupdate':
            return ['version' => getenv('REFSERVER_UPDATE_VERSION') ?: '1.0.0.0',
                    'blocked' => getenv('REFSERVER_UPDATE_BLOCKED') ?: '0'];
        case 'unknown':
            return ['status' => 404, 'body' => "no such endpoint\r\n"];
        default:
            return ['body' => "OK\r\n"];
    }
}
