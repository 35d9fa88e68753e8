<?php
// Turns the current request into a record: what arrived, as PHP parsed it,
// plus the raw body when the server runs with post data reading switched off.

function refserver_raw_mode(): bool
{
    return !filter_var(ini_get('enable_post_data_reading'), FILTER_VALIDATE_BOOLEAN);
}

function refserver_header_list(): array
{
    $list = [];
    foreach (getallheaders() as $name => $value) {
        $list[] = [$name, $value];
    }
    return $list;
}

// $_POST keeps nested arrays for names like meta[dept]; flatten them back to
// the names that were sent, keeping PHP's order.
function refserver_flatten(array $values, string $prefix = ''): array
{
    $list = [];
    foreach ($values as $key => $value) {
        $name = $prefix === '' ? (string) $key : $prefix . '[' . $key . ']';
        if (is_array($value)) {
            $list = array_merge($list, refserver_flatten($value, $name));
        } else {
            $list[] = [$name, $value];
        }
    }
    return $list;
}

// One entry per uploaded file; the content is copied into uploads/.
function refserver_files(string $dir, int $seq): array
{
    $list = [];
    $index = 0;
    foreach ($_FILES as $field => $info) {
        if (is_array($info['name'])) {
            continue; // array-style file fields are not used by the client
        }
        $entry = [
            'field' => $field,
            'name' => $info['name'],
            'full_path' => $info['full_path'] ?? null,
            'type' => $info['type'],
            'size' => $info['size'],
            'error' => $info['error'],
            'sha256' => null,
            'stored' => null,
        ];
        if ($info['error'] === UPLOAD_ERR_OK && is_uploaded_file($info['tmp_name'])) {
            $stored = 'uploads/' . refserver_seq_name($seq) . '-' . $index . '-'
                . basename(str_replace('\\', '/', $info['name']));
            move_uploaded_file($info['tmp_name'], $dir . '/' . $stored);
            $entry['sha256'] = hash_file('sha256', $dir . '/' . $stored);
            $entry['stored'] = $stored;
        }
        $list[] = $entry;
        $index++;
    }
    return $list;
}

// In raw mode the body is kept byte for byte in raw/NNNNNN.body.
function refserver_raw_body(string $dir, int $seq): array
{
    $body = file_get_contents('php://input');
    $stored = 'raw/' . refserver_seq_name($seq) . '.body';
    file_put_contents($dir . '/' . $stored, $body);
    return [
        'stored' => $stored,
        'size' => strlen($body),
        'sha256' => hash('sha256', $body),
        'filenames' => preg_match_all('/; filename="([^"]*)"/', $body, $m) ? $m[1] : [],
    ];
}

function refserver_capture(string $dir, int $seq, string $endpoint): array
{
    $raw = refserver_raw_mode();
    return [
        'seq' => $seq,
        'time' => microtime(true),
        'pid' => getmypid(),
        'endpoint' => $endpoint,
        'method' => $_SERVER['REQUEST_METHOD'],
        'uri' => $_SERVER['REQUEST_URI'],
        'path' => parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH),
        'query' => $_SERVER['QUERY_STRING'] ?? '',
        'get' => refserver_flatten($_GET),
        'protocol' => $_SERVER['SERVER_PROTOCOL'],
        'remote' => $_SERVER['REMOTE_ADDR'] . ':' . $_SERVER['REMOTE_PORT'],
        'headers' => refserver_header_list(),
        'cookies' => $_COOKIE,
        'raw_mode' => $raw,
        'post' => $raw ? [] : refserver_flatten($_POST),
        'files' => $raw ? [] : refserver_files($dir, $seq),
        'raw' => $raw ? refserver_raw_body($dir, $seq) : null,
    ];
}

// Base names of the files a request carries, for matching scripted answers.
function refserver_uploaded_names(array $record): array
{
    $names = [];
    foreach ($record['files'] as $file) {
        $names[] = basename(str_replace('\\', '/', $file['full_path'] ?? $file['name']));
    }
    if ($record['raw'] !== null) {
        foreach ($record['raw']['filenames'] as $name) {
            $names[] = basename(str_replace('\\', '/', $name));
        }
    }
    return $names;
}
