<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>SIPConnection</name>
    <message>
        <source>Failed to connect server</source>
        <translation>Failed to connect to SIP server</translation>
    </message>
    <message>
        <source>Failed to register sip service</source>
        <translation>Failed to register sip service</translation>
    </message>
</context>
</TS>
