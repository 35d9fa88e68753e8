<?php
// Reference transcription, update and error-report server for the service's
// end-to-end tests, run by PHP's built-in web server:
//   php -S 127.0.0.1:PORT -d upload_max_filesize=256M -d post_max_size=256M router.php
// Every request is recorded as one JSON file in the data folder
// (REFSERVER_DATA); answers come from the control file or the defaults.
// See README.md.

require __DIR__ . '/lib/store.php';
require __DIR__ . '/lib/capture.php';
require __DIR__ . '/lib/control.php';
require __DIR__ . '/lib/answer.php';
require __DIR__ . '/lib/core.php';

// Endpoints are recognised by the end of the path, so the server also works
// below a base path (http://HOST/app/svc.php/upload/audio).
function refserver_endpoint(string $path): string
{
    $endpoints = [
        '/svc.php/upload/audio' => 'upload',
        '/svc.php/core' => 'core',
        '/heartbeat.php' => 'heartbeat',
        '/webupdate.php3' => 'webupdate',
        '/errorreport.php' => 'errorreport',
    ];
    foreach ($endpoints as $suffix => $name) {
        if (substr($path, -strlen($suffix)) === $suffix) {
            return $name;
        }
    }
    return 'unknown';
}

// Error reports are kept under their file names in errorreports/.
function refserver_keep_error_report(string $dir, array $record): void
{
    foreach ($record['files'] as $file) {
        if ($file['field'] === 'ERRORFILE' && $file['stored'] !== null) {
            copy($dir . '/' . $file['stored'],
                $dir . '/errorreports/' . basename(str_replace('\\', '/', $file['name'])));
        }
    }
}

$dir = refserver_data_dir();
$endpoint = refserver_endpoint((string) parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH));
$seq = refserver_next_seq($dir);
$record = refserver_capture($dir, $seq, $endpoint);
if ($endpoint === 'errorreport') {
    refserver_keep_error_report($dir, $record);
}
$answer = refserver_take_answer($dir, $endpoint, refserver_uploaded_names($record));
$record['scripted'] = $answer !== null;
if ($endpoint === 'core' && ($answer === null || isset($answer['fault']))) {
    // The SOAP server answers unless the script asks for other bytes. On a
    // request it cannot read it sends its fault and ends the script itself,
    // so the record is saved before it runs too.
    $record['answer'] = ['soap' => true];
    refserver_save_record($dir, $record);
    [$record['core'], $record['answer']] = refserver_core_answer($dir, $seq, $answer);
} else {
    $record['answer'] = $answer ?? refserver_default_answer($endpoint, $seq);
}
// Saved before any delay, so a test sees the request while it is answered.
refserver_save_record($dir, $record);
refserver_send($record['answer']);
return true;
