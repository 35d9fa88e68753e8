<?php
// The core service "coreService" of the service library "lorvaServiceLib",
// answered by PHP's own SOAP extension in non-WSDL mode (SOAP 1.1, encoded
// style): the client's requests are read, and its answers and faults
// written, by a SOAP implementation that is not the client's.
//
//   getServerVersion()            -> Result: REFSERVER_CORE_VERSION or "1.0.0.0"
//   testUpload(testparam, xStream) -> nothing; keeps the decoded bytes and the text
//   runQuery(queryID, params)      -> Result: queryID + "|" + params
//
// A scripted answer with a "fault" field makes the next call raise that
// fault (README.md).

const REFSERVER_CORE_NAMESPACE = 'urn:lorvaServiceLib-coreService';

// The fault of a scripted answer: {"code", "string", "class", "detail"}.
// With "class" the detail carries a serialised exception of that class
// (<detail><CLASS><Message>string</Message></CLASS></detail>) and the fault
// code defaults to the class name; otherwise the code defaults to "Server"
// and "detail", when given, is sent as the detail's text.
function refserver_core_fault(array $fault): SoapFault
{
    $string = (string) ($fault['string'] ?? 'scripted fault');
    if (isset($fault['class'])) {
        $class = (string) $fault['class'];
        $xml = '<detail><' . $class . '><Message>' . htmlspecialchars($string, ENT_XML1)
            . '</Message></' . $class . '></detail>';
        return new SoapFault((string) ($fault['code'] ?? $class), $string, null,
            new SoapVar($xml, XSD_ANYXML));
    }
    $detail = isset($fault['detail']) ? (string) $fault['detail'] : null;
    return new SoapFault((string) ($fault['code'] ?? 'Server'), $string, null, $detail);
}

class RefserverCoreService
{
    // What the call carried, for the request record.
    public array $call = [];

    public function __construct(private string $dir, private int $seq, private ?array $fault)
    {
    }

    // PHP hands each request header to the method of the header's name.
    public function ROClientID($id): void
    {
        $this->call['client_id'] = (string) $id;
    }

    public function getServerVersion(): SoapParam
    {
        $this->note('getServerVersion', []);
        return new SoapParam(getenv('REFSERVER_CORE_VERSION') ?: '1.0.0.0', 'Result');
    }

    public function testUpload($testparam, $xStream): void
    {
        $this->note('testUpload', ['testparam' => $testparam]);
        $prefix = 'core/' . refserver_seq_name($this->seq);
        file_put_contents($this->dir . '/' . $prefix . '-testparam.txt', (string) $testparam);
        file_put_contents($this->dir . '/' . $prefix . '-xStream.bin', (string) $xStream);
        $this->call['xStream'] = [
            'stored' => $prefix . '-xStream.bin',
            'size' => strlen((string) $xStream),
            'sha256' => hash('sha256', (string) $xStream),
        ];
    }

    public function runQuery($queryID, $params): SoapParam
    {
        $this->note('runQuery', ['queryID' => $queryID, 'params' => $params]);
        return new SoapParam($queryID . '|' . $params, 'Result');
    }

    private function note(string $operation, array $params): void
    {
        $this->call['operation'] = $operation;
        $this->call['params'] = $params;
        if ($this->fault !== null) {
            throw refserver_core_fault($this->fault);
        }
    }
}

// Runs the SOAP server on the request body. Returns the call as the service
// saw it and the answer to send (status 500 for a fault, as SOAP 1.1 over
// HTTP wants it), with the delay of the scripted answer, if any.
function refserver_core_answer(string $dir, int $seq, ?array $scripted): array
{
    $service = new RefserverCoreService($dir, $seq, $scripted['fault'] ?? null);
    $server = new SoapServer(null, ['uri' => REFSERVER_CORE_NAMESPACE, 'soap_version' => SOAP_1_1]);
    $server->setObject($service);
    ob_start();
    $server->handle(file_get_contents('php://input'));
    $body = ob_get_clean();
    $status = http_response_code() ?: 200;
    header_remove();
    $answer = [
        'status' => $status,
        'headers' => [['Content-Type', 'text/xml; charset=utf-8']],
        'body' => $body,
        'content_length' => true,
    ];
    if (isset($scripted['delay'])) {
        $answer['delay'] = $scripted['delay'];
    }
    $call = $service->call + ['soap_action' => $_SERVER['HTTP_SOAPACTION'] ?? null];
    return [$call, $answer];
}
