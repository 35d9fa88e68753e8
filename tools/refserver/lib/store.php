<?php
// The data folder of the reference server: request records, stored uploads,
// error reports and the control file, shared by every request and by the
// test that steers the server. One lock file serialises the read-modify-write
// steps (sequence numbers, the answer queue) across server processes and the
// test process.

function refserver_data_dir(): string
{
    $dir = getenv('REFSERVER_DATA');
    if ($dir === false || $dir === '') {
        $dir = sys_get_temp_dir() . '/klduploader-refserver';
    }
    foreach (['', '/requests', '/uploads', '/errorreports', '/raw', '/core'] as $sub) {
        if (!is_dir($dir . $sub)) {
            @mkdir($dir . $sub, 0777, true);
        }
    }
    return $dir;
}

// Runs $fn while holding the data folder's lock and returns its result.
function refserver_locked(string $dir, callable $fn)
{
    $lock = fopen($dir . '/lock', 'c');
    flock($lock, LOCK_EX);
    try {
        return $fn();
    } finally {
        flock($lock, LOCK_UN);
        fclose($lock);
    }
}

// Writes a file so that a reader sees either nothing or the whole content.
function refserver_write_atomic(string $path, string $content): void
{
    $tmp = $path . '.tmp' . getmypid();
    file_put_contents($tmp, $content);
    rename($tmp, $path);
}

// Next request number, starting at 1, kept in the file "seq".
function refserver_next_seq(string $dir): int
{
    return refserver_locked($dir, function () use ($dir) {
        $file = $dir . '/seq';
        $seq = is_file($file) ? (int) file_get_contents($file) : 0;
        $seq++;
        refserver_write_atomic($file, (string) $seq);
        return $seq;
    });
}

function refserver_seq_name(int $seq): string
{
    return sprintf('%06d', $seq);
}

function refserver_save_record(string $dir, array $record): void
{
    $name = refserver_seq_name($record['seq']);
    $json = json_encode($record, JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES
        | JSON_INVALID_UTF8_SUBSTITUTE);
    refserver_write_atomic($dir . '/requests/' . $name . '.json', $json . "\n");
}
